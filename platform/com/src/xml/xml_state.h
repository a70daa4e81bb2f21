// The shared state behind one XML document and every node object handed out for it.
//
// pugixml keeps nodes only inside a document, so nodes that are not in the DOM document
// (made by createElement, removed by removeChild) live in a second pugixml document, the
// orphans. Node objects register here; when a node moves between the two documents it is
// copied, every object that stood for a node of the moved subtree is pointed at the copy,
// and the original goes. Moves inside one document keep the nodes themselves.
#pragma once

#include <win32/base/types.h>

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace plat::com::xml {

// A node, or an attribute with the element that holds it.
struct Position {
  pugi::xml_node node;
  pugi::xml_attribute attribute;
  bool IsAttribute() const { return static_cast<bool>(attribute); }
};

class NodeCore;

struct ParseErrorInfo {
  LONG code = 0;
  std::u16string reason;
  std::u16string sourceText;
  std::u16string url;
  LONG line = 0;
  LONG linePosition = 0;
  LONG filePosition = 0;
};

class DocumentState {
 public:
  pugi::xml_document document;
  pugi::xml_document orphans;
  ParseErrorInfo error;
  std::u16string url;
  bool prohibitDtd = true;
  bool preserveWhiteSpace = false;
  bool async = true;
  bool validateOnParse = true;
  bool resolveExternals = false;
  std::map<std::u16string, std::u16string> properties;  // other properties, as texts

  void Register(NodeCore* object);
  void Unregister(NodeCore* object);

  // Moves `source` to be a child of `parent`, before `before` (or last when it is null).
  // Returns the node now in place (`source` itself within one document).
  pugi::xml_node Move(pugi::xml_node source, pugi::xml_node parent, pugi::xml_node before);
  // Takes a node out of the DOM document (it stays usable as an orphan).
  pugi::xml_node Detach(pugi::xml_node node);
  // Moves an attribute from one element to another (appended there).
  Position MoveAttribute(pugi::xml_node from, pugi::xml_attribute attribute, pugi::xml_node to);
  // Takes an attribute off its element (it stays usable, held by an orphan element).
  Position DetachAttribute(pugi::xml_node element, pugi::xml_attribute attribute) {
    return MoveAttribute(element, attribute, AttributeHolder());
  }
  // A new element among the orphans to hold one detached or created attribute.
  pugi::xml_node AttributeHolder();

 private:
  // Points the objects registered for `from` at `position` (whose record is `to`).
  void Repoint(const void* from, const void* to, const Position& position);
  void Remap(pugi::xml_node from, pugi::xml_node to);
  void RemapAttribute(pugi::xml_attribute from, pugi::xml_node toElement, pugi::xml_attribute to);

  std::mutex lock_;
  std::unordered_multimap<const void*, NodeCore*> objects_;  // by node or attribute record
};

// What every node object knows: its document and its position.
class NodeCore {
 public:
  NodeCore(std::shared_ptr<DocumentState> state, Position position);
  virtual ~NodeCore();
  NodeCore(const NodeCore&) = delete;
  NodeCore& operator=(const NodeCore&) = delete;

  const std::shared_ptr<DocumentState>& State() const { return state_; }
  Position Where() const { return position_; }
  const void* Key() const;

 private:
  friend class DocumentState;
  std::shared_ptr<DocumentState> state_;
  Position position_;
};

}  // namespace plat::com::xml
