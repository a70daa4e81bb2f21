/*
 * Keeps the registry that ties node objects to the pugixml records they stand for, and moves nodes
 * so that the registry stays right. Each NodeCore files itself under its Key on construction and
 * removes itself on destruction. Within one pugixml document Move splices nodes; across the DOM
 * document and the orphans it copies the subtree, repoints every registered object at the copy and
 * only then removes the original. A mutex guards the registry map.
 */
#include "xml/xml_state.h"

#include <vector>

namespace plat::com::xml {

NodeCore::NodeCore(std::shared_ptr<DocumentState> state, Position position)
    : state_(std::move(state)), position_(position) {
  state_->Register(this);
}

NodeCore::~NodeCore() { state_->Unregister(this); }

// Repoint updates position_ and the filing key together, so Key always matches the record an
// object is filed under.
const void* NodeCore::Key() const {
  return position_.IsAttribute() ? static_cast<const void*>(position_.attribute.internal_object())
                                 : static_cast<const void*>(position_.node.internal_object());
}

void DocumentState::Register(NodeCore* object) {
  std::lock_guard guard(lock_);
  objects_.emplace(object->Key(), object);
}

// Removes only this object's entry, since several objects can be filed under one record.
void DocumentState::Unregister(NodeCore* object) {
  std::lock_guard guard(lock_);
  auto [first, last] = objects_.equal_range(object->Key());
  for (auto it = first; it != last; ++it)
    if (it->second == object) {
      objects_.erase(it);
      return;
    }
}

// All objects for from are collected and erased before any reinsert, so none is lost or filed
// twice, even when from equals to.
void DocumentState::Repoint(const void* from, const void* to, const Position& position) {
  std::lock_guard guard(lock_);
  auto [first, last] = objects_.equal_range(from);
  std::vector<NodeCore*> moved;
  for (auto it = first; it != last; ++it) moved.push_back(it->second);
  objects_.erase(from);
  for (NodeCore* object : moved) {
    object->position_ = position;
    objects_.emplace(to, object);
  }
}

void DocumentState::Remap(pugi::xml_node from, pugi::xml_node to) {
  Repoint(from.internal_object(), to.internal_object(), {to, {}});
  // The copy has the same shape: pair the attributes and the children in order.
  for (auto a = from.first_attribute(), b = to.first_attribute(); a && b; a = a.next_attribute(), b = b.next_attribute())
    RemapAttribute(a, to, b);
  for (auto a = from.first_child(), b = to.first_child(); a && b; a = a.next_sibling(), b = b.next_sibling())
    Remap(a, b);
}

void DocumentState::RemapAttribute(pugi::xml_attribute from, pugi::xml_node toElement, pugi::xml_attribute to) {
  Repoint(from.internal_object(), to.internal_object(), {toElement, to});
}

pugi::xml_node DocumentState::Move(pugi::xml_node source, pugi::xml_node parent, pugi::xml_node before) {
  if (source.root() == parent.root()) {
    return before ? parent.insert_move_before(source, before) : parent.append_move(source);
  }
  // A null result from a failed copy is returned with source and its objects untouched.
  pugi::xml_node copy = before ? parent.insert_copy_before(source, before) : parent.append_copy(source);
  if (!copy) return copy;
  Remap(source, copy);
  // The original goes only after Remap, while its records can still be paired with the copy's.
  source.parent().remove_child(source);
  return copy;
}

pugi::xml_node DocumentState::Detach(pugi::xml_node node) { return Move(node, orphans, pugi::xml_node()); }

pugi::xml_node DocumentState::AttributeHolder() { return orphans.append_child("attribute"); }

Position DocumentState::MoveAttribute(pugi::xml_node from, pugi::xml_attribute attribute, pugi::xml_node to) {
  pugi::xml_attribute copy = to.append_copy(attribute);
  RemapAttribute(attribute, to, copy);
  from.remove_attribute(attribute);
  return {to, copy};
}

}  // namespace plat::com::xml
