#pragma once
// Writes the index (`moov`) of a regular MP4 file from sample tables: times, composition
// offsets, sync samples, sizes, chunks and their offsets, and edit lists; each track keeps the
// descriptive boxes of the track it came from.

#include "platform/linux/mp4/Mp4Movie.h"

#include <QByteArray>
#include <vector>

// One entry of an edit list: `segmentDuration` in the movie's time scale shows the media from
// `mediaTime` on (the track's time scale); a `mediaTime` of -1 shows nothing (an empty edit).
struct Mp4Edit {
    qint64 segmentDuration = 0;
    qint64 mediaTime = 0;
    bool operator==(const Mp4Edit &) const = default;
};

struct Mp4OutputTrack {
    const Mp4Track *description = nullptr; // its boxes and time scale
    std::vector<Mp4Sample> samples;        // with their offsets in the new file and their durations
    std::vector<Mp4Edit> edits;            // none: the media plays from its start
    // Sample descriptions (the entries of stsd) when the pieces of the track need several;
    // none: the description's own stsd.
    std::vector<QByteArray> sampleEntries;
};

namespace Mp4IndexWriter {

// The file type of a regular MP4 file.
QByteArray fileType();

// The index of `tracks`, numbered from 1 in the order given. Throws Mp4FormatError when a
// duration does not fit the boxes copied from the sources.
QByteArray movie(const std::vector<Mp4OutputTrack> &tracks, quint32 movieTimescale);

} // namespace Mp4IndexWriter
