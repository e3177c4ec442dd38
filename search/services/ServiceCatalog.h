#pragma once

#include "SearchService.h"

#include <QStringView>

#include <vector>

// Every service the window offers, in the order it lists them.
namespace ServiceCatalog {

const std::vector<const SearchService*>& Services();
// The service of that key, or nullptr.
const SearchService* Find(QStringView key);
// The service the build names as the initial choice.
const SearchService& Initial();

const SearchService& Classic();
const SearchService& Bing();
const SearchService& Wikimedia();
const SearchService& Openverse();

} // namespace ServiceCatalog
