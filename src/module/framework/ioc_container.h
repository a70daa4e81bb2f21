// Fennrock::IOCContainer: a module's registry of services, by type and registration name,
// each served by a factory. The registry takes no lock: it is filled while its module is
// made and initialised, and only read afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace Fennrock {

// The name of every registration this library makes.
inline const std::u16string kUnnamedRegistration = u"Unnamed registration";

class IOCFactoryInterface {
 public:
  virtual ~IOCFactoryInterface() = default;
  virtual const std::type_info& registeredType() const = 0;
  virtual const std::u16string& registrationName() const = 0;
  virtual std::shared_ptr<void> untypedInstance() = 0;
};

template <class T>
class IOCBaseFactory : public IOCFactoryInterface {
 public:
  explicit IOCBaseFactory(std::u16string name) : m_name(std::move(name)) {}
  const std::type_info& registeredType() const override { return typeid(T); }
  const std::u16string& registrationName() const override { return m_name; }
  std::shared_ptr<void> untypedInstance() override { return instance(); }
  virtual std::shared_ptr<T> instance() = 0;

 private:
  std::u16string m_name;
};

// Hands out the one instance it was given, every time.
template <class T>
class IOCInstanceReturningFactory : public IOCBaseFactory<T> {
 public:
  IOCInstanceReturningFactory(std::u16string name, std::shared_ptr<T> instance)
      : IOCBaseFactory<T>(std::move(name)), m_instance(std::move(instance)) {}
  std::shared_ptr<T> instance() override { return m_instance; }

 private:
  std::shared_ptr<T> m_instance;
};

class IOCContainer {
 public:
  virtual ~IOCContainer() = default;

  // Replaces any registration of T under `name` (an empty pointer is registered too).
  template <class T>
  void registerInstance(const std::u16string& name, std::shared_ptr<T> instance) {
    m_factories[typeid(T).hash_code()][name] =
        std::make_shared<IOCInstanceReturningFactory<T>>(name, std::move(instance));
  }

  template <class T>
  bool isRegistered(const std::u16string& name) const {
    const auto type = m_factories.find(typeid(T).hash_code());
    return type != m_factories.end() && type->second.count(name) != 0;
  }

  template <class T>
  void unregister(const std::u16string& name) {
    const auto type = m_factories.find(typeid(T).hash_code());
    if (type == m_factories.end()) return;
    type->second.erase(name);
    if (type->second.empty()) m_factories.erase(type);
  }

  // The instance of T's first registration in name order; empty when T has none.
  template <class T>
  std::shared_ptr<T> resolve() const {
    const auto type = m_factories.find(typeid(T).hash_code());
    if (type == m_factories.end() || type->second.empty()) return nullptr;
    return std::static_pointer_cast<IOCBaseFactory<T>>(type->second.begin()->second)->instance();
  }

 private:
  std::map<std::size_t, std::map<std::u16string, std::shared_ptr<IOCFactoryInterface>>> m_factories;
};

}  // namespace Fennrock
