// "HvSvHost.exe /<group>": the maker's shared service host.
#include <hvsvchost/hvsvchost.h>

int main(int argc, char** argv) { return hvsvchost::RunHostProgram(argc, argv); }
