#pragma once
// Reads the index of an MP4 file written in fragments (an initial `moov` without samples, then
// `moof` + `mdat` pairs): every track's descriptive boxes, edit and samples, and where the
// fragments and the room kept for a final index lie. Fragments cut short at the end are left
// out. Files of any other shape are refused with an Mp4FormatError, for other means to handle.

#include "platform/linux/mp4/Mp4Movie.h"

#include <QString>
#include <stdexcept>

class Mp4FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Mp4Reader {

// Throws Mp4FormatError for a file of another shape, and std::system_error when it cannot be read.
Mp4Movie readFragmented(int fd);
Mp4Movie readFragmented(const QString &path);

} // namespace Mp4Reader
