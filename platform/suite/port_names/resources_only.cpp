// Resource-only libraries (portname.rc, doroz.rc, the suite's resource libraries) run no code
// of their own. A shared library needs one object, so this file gives it an empty one.
namespace {
[[maybe_unused]] constexpr int kResourcesOnly = 0;
}  // namespace
