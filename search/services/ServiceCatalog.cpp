/*
 * Hands out one shared, constant object per search service, built on the first call that asks for
 * it. The list, the lookup by key and the initial choice all refer to these same objects, so their
 * addresses stay valid while the program runs.
 */
#include "ServiceCatalog.h"

#include "BingService.h"
#include "BuildSettings.h"
#include "ClassicService.h"
#include "OpenverseService.h"
#include "WikimediaService.h"

namespace ServiceCatalog {

const SearchService& Classic()
{
    static const ClassicService service;
    return service;
}

const SearchService& Bing()
{
    static const BingService service;
    return service;
}

const SearchService& Wikimedia()
{
    static const WikimediaService service;
    return service;
}

const SearchService& Openverse()
{
    static const OpenverseService service;
    return service;
}

const std::vector<const SearchService*>& Services()
{
    static const std::vector<const SearchService*> services{&Bing(), &Wikimedia(), &Openverse(), &Classic()};
    return services;
}

const SearchService* Find(QStringView key)
{
    for (const SearchService* service : Services()) {
        if (service->key() == key)
            return service;
    }
    return nullptr;
}

const SearchService& Initial()
{
    const SearchService* chosen = Find(QString::fromLatin1(BuildSettings::SearchService));
    // A build setting that matches no service's key falls back to Bing, so there is always a
    // service to return.
    return chosen ? *chosen : Bing();
}

} // namespace ServiceCatalog
