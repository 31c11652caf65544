// A shared library that is no plug-in: it lacks the loader's entry point.

#include "Platform/Services/Export.h"

extern "C" ORVA_DECL_EXPORT int OrvaTestNotAPluginAnswer() { return 42; }
