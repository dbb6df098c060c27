#pragma once
// Finishing recordings written as fragmented MP4 without re-encoding and without passing the
// pictures and sound through the program's memory: the index is written in place into the
// room the recorder left for it, or a new file gets a new index and the sample data is copied
// by the kernel in large ranges (copy_file_range).

#include "platform/MediaToolkit.h"

#include <QString>
#include <functional>

namespace Mp4Finishing {

enum class InPlace {
    finished,   // the file now has its index at the front
    noRoom,     // no room was left for the index, or it is too small: nothing was changed
    notWorthIt, // most of the room would stay empty in a small file: nothing was changed
};

// Writes the final index into the room and, with a single small write, makes the file a
// regular MP4 whose fragment headers lie unused inside its one `mdat`. At every moment the
// file plays: as fragments before that write, finished after it. `afterStep` (for tests) is
// called with the number of writes done: 0 before the first, then after each of the three.
// Room left empty beyond `acceptableSlackBytes` (by default 64 KiB or a twentieth of the
// file, whichever is more) makes a copy the better choice: notWorthIt.
// Throws Mp4FormatError for a file of another shape, std::system_error when writing fails.
InPlace finishInPlace(const QString &path, const std::function<void(int writesDone)> &afterStep = {},
                      qint64 acceptableSlackBytes = -1);

// Writes the composition's tracks into a new MP4 at `outputPath`, with the index at the front
// and the sample data copied from the sources. The i-th insertion of a track shows the range
// [0, its duration) of its source track from its time on; what primes the decoder before a
// piece stays, hidden by an edit. Throws Mp4FormatError (nothing written) when a source is not
// a fragmented MP4 this can handle, and PlatformError when writing fails (the output removed).
void writeComposition(const Composition &composition, const QString &outputPath);

// Joins the composition into the file of its first source, when its writer left room for the
// index there: the other sources' sample data is appended, the index written into the room,
// and the file renamed to `outputPath`. At every moment each file plays: the first source as
// itself until the flip, as the joined recording after it. Nothing is changed when it answers
// noRoom or notWorthIt (the rules of finishInPlace). The appended samples are not synced to
// disk here: sync the file before deleting the other sources. `afterStep` (for tests) sees the
// writes done: 0 before any, 1 and 2 after the index's, 3 after the appended space, 4 after the
// data, 5 after the flip, 6 after the rename. Throws as writeComposition does; a failure before the flip leaves the
// first source as it was.
InPlace joinInPlace(const Composition &composition, const QString &outputPath,
                    const std::function<void(int writesDone)> &afterStep = {}, qint64 acceptableSlackBytes = -1);

// The whole file rewritten as a regular MP4 with the index at the front: pictures first, then
// sound. Throws as writeComposition does.
void rewrite(const QString &path, const QString &outputPath);

} // namespace Mp4Finishing
