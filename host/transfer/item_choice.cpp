/*
 * Picks the camera files a command works on and words them for messages: the listing is read, the
 * user's words select from it, and the selection is grown to whole items before the kinds filter
 * runs.
 */
#include "host/transfer/item_choice.h"

#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/sidecars.h"

namespace zirn::host {

int ChooseItems(Session& session, const std::vector<std::string>& words,
                const std::vector<PictureKind>& kinds, const SelectRules& rules,
                std::vector<PictureInfo>* chosen, std::vector<PictureInfo>* listing) {
  std::vector<PictureInfo> all, picked;
  if (int status = session.ReadListing(&all); status != kExitOk) return status;
  std::string error;
  if (!SelectPictures(words, all, &picked, &error, rules)) {
    session.Out().Error(error);
    return kExitUsage;
  }
  *chosen = KeepKinds(ExpandToItems(all, picked), kinds);
  // The move comes last because ExpandToItems still needs all; on an error return neither output
  // has been touched.
  if (listing != nullptr) *listing = std::move(all);
  return kExitOk;
}

std::string ShownPath(const PictureInfo& picture) {
  const std::string folder = picture.FolderName();
  return folder.empty() ? Printable(picture.name) : Printable(folder + "/" + picture.name);
}

std::string CountOf(const std::vector<PictureInfo>& pictures) {
  bool files = false;
  // One sidecar or memo changes the noun for the whole count: a picture with its memo is "2
  // files".
  for (const PictureInfo& p : pictures) files = files || !IsMainKind(p.kind);
  const size_t n = pictures.size();
  return std::to_string(n) + (files ? " file" : " picture") + (n == 1 ? "" : "s");
}

}  // namespace zirn::host
