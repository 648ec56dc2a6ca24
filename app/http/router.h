#pragma once

#include "http/pipeline.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace tessaril::http {

// The route table: a request goes to the handler whose method equals the request's method in
// upper case and whose path equals the request's path (without query) exactly, case included.
// Anything else is answered 404 "Route not found"; a path known under another method is no
// exception.
class Router
{
public:
    Router();

    void add(const QByteArray& method, const QString& path, Handler handler);

    // A handler over the table as it is now; later add() calls do not change it, so requests in
    // flight never see the table move under them.
    Handler handler() const;

    static Response notFound();

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Handler handler;
    };
    using Table = QList<Route>;

    static QCoro::Task<Response> _dispatch(const Table& routes, Request& request);

    std::shared_ptr<Table> _routes;
};

} // namespace tessaril::http
