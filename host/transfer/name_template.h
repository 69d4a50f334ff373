// File names from a template (--name TEMPLATE). The template is the whole
// file name: strftime codes (%Y, %m, %d, %H ...) over the picture's clock
// reading (corrected by --time-shift), and fields in braces:
//
//   {name}    the camera's file name          IMG_0042.JPG
//   {stem}    the name without its extension  IMG_0042
//   {ext}     the extension, without the dot  JPG
//   {folder}  the camera folder               100CANON
//   {model}   the camera's model              Canon PowerShot S45
//   {seq}     the picture's number: the next after the highest one the
//             destination folder holds for the template (so a second run
//             goes on where the first ended), or from --seq-start N;
//             {seq:4} pads to 4 digits: 0001. A THM or sound memo takes its
//             picture's name, not a number of its own
//   {{ }}     a brace
//
// A template with neither {ext} nor {name} gets the camera's extension:
// "%Y%m%d-%H%M%S" names IMG_0042.JPG "20020504-091230.JPG".
//
// Values from the camera are made safe as camera names are (see
// SafeFileName); a '/' never comes out of a template: folders are --folders'.
#pragma once

#include <string>
#include <vector>

#include "host/session/picture_info.h"

namespace zirn::host {

struct NameFields {
  std::string model;  // the camera's model, as the plug-in names it
  int seq = 0;        // the picture's number (see {seq})
};

// "" when the template makes a safe file name, else why not (for the --name
// option: a template that fails for an ordinary picture fails for every one).
std::string CheckNameTemplate(const std::string& nameTemplate);

// The picture's name from the template, made safe; false (why, when given,
// says why) when it gives no usable name: a '/' from a strftime code, or a
// name that UnusableComponent refuses (empty, ".", "..", hidden, too long),
// judged once the safe-name rule made it.
bool NameFromTemplate(const std::string& nameTemplate, const PictureInfo& picture,
                      const NameFields& fields, std::string* name, std::string* why = nullptr);

// Whether the template numbers its pictures ({seq} or {seq:N}).
bool HasSeq(const std::string& nameTemplate);

// The highest {seq} number that the file names hold for this template (its
// first {seq}, read where the template puts it; a "~N" variant counts as its
// name), or 0 when none of them is a name the template makes.
int HighestSeq(const std::string& nameTemplate, const std::vector<std::string>& names);

}  // namespace zirn::host
