/*
 * Keeps the file identity of each frame by list and position and compares it in a later stage.
 * Record fills the entries, and both forms of Check end in one comparison that throws on a
 * mismatch.
 */
#include "calib/VerifiedFrames.h"

#include "UTPlaca.h"
#include "platform/Errors.h"

namespace calibrella {

void VerifiedFrames::Record(FrameList list, size_t index, const TPlaca& frame) {
  std::vector<Entry>& entries = list == FrameList::kBias ? bias_ : darks_;
  // Indexes may arrive with gaps: the entries skipped keep known false, so Check refuses them.
  if (entries.size() <= index) entries.resize(index + 1);
  Entry& entry = entries[index];
  entry.known = frame.SourceFileId(entry.id);
}

void VerifiedFrames::Check(FrameList list, size_t index, const std::string& path,
                           const TPlaca& frame) const {
  FileId now;
  const bool known = frame.SourceFileId(now);
  Check(list, index, path, known, now);
}

void VerifiedFrames::Check(FrameList list, size_t index, const std::string& path, bool known,
                           const FileId& now) const {
  const std::vector<Entry>& entries = list == FrameList::kBias ? bias_ : darks_;
  // A frame the verification never read, or could not look at, counts as changed too.
  if (index < entries.size() && entries[index].known && known && now == entries[index].id) return;
  throw Exception("El fichero " + path + " ha cambiado desde la verificación");
}

}  // namespace calibrella
