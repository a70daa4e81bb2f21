// The empty program ptx_test_headers, which exists to build the precompiled GoogleTest
// and GoogleMock header every test program reuses.
int main() { return 0; }
