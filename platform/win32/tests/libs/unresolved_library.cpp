// A shared library that needs a symbol no one defines: loading it fails.
extern "C" int PtxSymbolNobodyDefines();

extern "C" __attribute__((visibility("default"))) int CallsTheMissingSymbol() { return PtxSymbolNobodyDefines(); }
