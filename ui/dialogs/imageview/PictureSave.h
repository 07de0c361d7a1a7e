#pragma once
// Saving a copy of a shown picture: the file's bytes unchanged, under the chosen name
// with the picture's own type kept (a name without that type's extension gets it), and
// never over an existing file unless the user agreed. UI thread (the question).

#include <functional>

#include "platform/base/CString.h"

// The extension of the picture's real type by its content ("png", "jpg", "gif", "bmp",
// "webp", ...), empty when it is no picture Qt reads.
CString PictureExtension(const CString& picturePath);
// The chosen path with the picture's extension kept: unchanged when it already ends
// in one of the type's extensions ("jpg", "jpeg" and "jpe" for JPEG), else with it
// appended.
CString WithPictureExtension(const CString& chosen, const CString& extension);

enum class SaveOutcome { kSaved, kDeclined, kFailed };
// Copies the picture to the target (through a new file in the target's folder, renamed
// at the end). An existing target is replaced only when `mayReplace` says so; the
// source itself is never written.
SaveOutcome SavePictureCopy(const CString& source, const CString& target,
                            const std::function<bool(const CString& target)>& mayReplace);
