// A shared library the module tests load: one export to call, and resources
// (probe_library.rc) to read. It calls nothing of the platform, so it loads into any
// test program.
extern "C" __attribute__((visibility("default"))) int ProbeAnswer() { return 42; }
