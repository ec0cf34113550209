// The preview port, "preview:DIR": a printer without paper. Each job delivered to it is rendered
// to DIR/<job id>.png; what the renderer did not understand is listed in DIR/<job id>.txt.
#ifndef QUVPLATFORM_PREVIEW_PORT_H
#define QUVPLATFORM_PREVIEW_PORT_H

#include <filesystem>
#include <string>

namespace quv::spool::internal {

bool IsPreviewPort(const std::string& port);
// Throws Error(ERROR_INVALID_PARAMETER) unless DIR is given and absolute.
void CheckPreviewPort(const std::string& port);
// Renders the job file into the port's folder (made when missing). False with a reason on failure.
bool WriteToPreview(const std::string& port, const std::filesystem::path& jobFile, std::string& error);

}  // namespace quv::spool::internal

#endif
