// The run tables run without the window: the harness records each run and nothing else shows it.
#include "RunHarness.h"

std::unique_ptr<RunWindow> OpenRunWindow(const TypedSettings&)
{
    return nullptr;
}
