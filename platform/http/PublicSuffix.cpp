#include "PublicSuffix.h"

#include <dlfcn.h>

#include <cstring>

// The list of public suffixes is the system's, read through libpsl. The system's libcurl checks its
// own cookies with libpsl, so it is installed wherever libcurl is, and by the time a cookie arrives
// libcurl has loaded it; opening it here on first use, like libcurl, keeps it out of the program's start.
namespace {

struct PslContext; // libpsl's opaque psl_ctx_t

using LatestList = PslContext* (*)(const char* fileName);
using IsListedSuffix = int (*)(const PslContext* list, const char* domain, int types);

// libpsl's PSL_TYPE_ICANN | PSL_TYPE_PRIVATE | PSL_TYPE_NO_STAR_RULE: suffixes of either section of
// the list, and an unlisted top-level name such as "localhost" is none.
constexpr int kListedSuffixes = (1 << 0) | (1 << 1) | (1 << 2);

template <typename Function>
Function resolve(void* library, const char* name)
{
    Function function = nullptr;
    if (void* symbol = dlsym(library, name)) {
        static_assert(sizeof symbol == sizeof function);
        std::memcpy(&function, &symbol, sizeof function);
    }
    return function;
}

struct SuffixList {
    const PslContext* list = nullptr;
    IsListedSuffix isListed = nullptr;

    SuffixList()
    {
        void* library = dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        const auto latest = resolve<LatestList>(library, "psl_latest");
        isListed = resolve<IsListedSuffix>(library, "psl_is_public_suffix2");
        // The newer of the list built into libpsl and the system's copy; kept for the program's life.
        if (latest && isListed)
            list = latest(nullptr);
    }
};

} // namespace

bool IsPublicSuffix(const QString& domain)
{
    static const SuffixList suffixes;
    if (!suffixes.list) {
        // Without the list, at least a top-level name is taken for one.
        return !domain.contains(u'.');
    }
    return suffixes.isListed(suffixes.list, domain.toUtf8().constData(), kListedSuffixes) == 1;
}
