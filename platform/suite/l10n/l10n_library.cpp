// The localisation library carries resources only (l10n.rc); it runs no code of its own.
// A shared library needs one object, so this file gives it an empty one.
namespace {
[[maybe_unused]] constexpr int kResourcesOnly = 0;
}  // namespace
