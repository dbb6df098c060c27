#pragma once
// What a request's Range field asks of a file, read as RFC 9110 says: one satisfiable range
// is served as a 206, a single range that starts at or past the end is unsatisfiable (416),
// and anything else (no field, another unit, bad syntax, several ranges) gets the whole file.

#include <QString>
#include <QtGlobal>
#include <httplib.h>
#include <string>

struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };

    Kind kind = Kind::Whole;
    qint64 first = 0;
    qint64 length = 0;

    static ByteRange of(const std::string &field, qint64 fileSize);
    // "bytes first-last/size", the Content-Range of a Part.
    std::string contentRange(qint64 fileSize) const;

    // Reads the Range field against a file of `fileSize` bytes and prepares the reply: 206 and
    // its Content-Range for a part, or the whole 416 reply for an unsatisfiable range (its text
    // names the file as `fileNoun`, "file" or "package"). A Whole answer has the file's length.
    static ByteRange prepareReply(const std::string &field, qint64 fileSize, httplib::Response &res, const QString &fileNoun);
};
