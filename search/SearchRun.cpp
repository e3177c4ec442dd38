#include "SearchRun.h"

#include <utility>

SearchRun::SearchRun(RunContext& context, QString searchHost)
    : context_(context)
    , searchHost_(std::move(searchHost))
{
}

SearchRun::~SearchRun() = default;

void SearchRun::Start()
{
    // placeholder until the search-run work lands
}

int SearchRun::FindImageURL(const QString& pageText)
{
    (void)pageText;
    return 0;
}
