#include "E_Func.h"

std::int64_t GetUrlSize(RunContext& context, const QString& link)
{
    (void)context;
    (void)link;
    return 0; // placeholder until the transfers work lands
}

bool DownloadToFile(RunContext& context, const QString& link, const QString& fileName)
{
    (void)context;
    (void)link;
    (void)fileName;
    return false; // placeholder
}

QString FileNameFromURL(const QString& link)
{
    return link.sliced(link.lastIndexOf(u'/') + 1);
}
