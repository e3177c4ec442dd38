#pragma once

#include "SearchService.h"

class QJsonDocument;
class QJsonValue;

// What every service but the classic one shares: links in any of the four image endings or of an
// image type the host names, one agent that says who we are, file names from the decoded path, and
// a refusal message for a reply that is no success.
class WebService : public SearchService {
public:
    QString statusName() const override { return title(); }
    bool probesBeforeDownload() const override { return false; }
    QByteArray imageAgent() const override;
    QString localName(const FoundImage& image, ImageFormat format) const override;

protected:
    // The refusal for a reply that is no success, with the service's own reason when it gave
    // one; for a request that failed on the network, a sentence saying where and what happened.
    // Empty for a success. Throws the failure of a request that failed otherwise.
    QString refusalOf(const HttpReply& reply, const QString& reason = QString()) const;
    // A reading that ends the run with `answer` as what the service answered.
    PageReading refused(const HttpReply& reply, const QString& answer) const;
    // The site as a request's address begins with it: without trailing "/".
    static QString baseOf(const QString& site);
    // A reading that ends the run because the reply is not what the service is known to send.
    PageReading unreadable() const;

    // The reply's body as a JSON document; a null document when it is none.
    static QJsonDocument jsonOf(const HttpReply& reply);
    // Every text inside a JSON value, in order, joined by "; ": a reason told in a few words,
    // never a JSON dump.
    static QString textsOf(const QJsonValue& value);
};
