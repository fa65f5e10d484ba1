#pragma once
// The notebook server's side of a new notebook, each step a call in the browser's name.
#include <optional>
#include <string>

#include "web/context.h"

namespace middlewares {

// Writes ".jupyterscratch/.talluxsession" into the user's home; the failure's text, or nothing.
web::Task<std::optional<std::string>> createJupyterSessionFile(const web::Request& incoming,
                                                               const std::string& session_id,
                                                               const std::string& user_name);

// Writes the notebook (named for the local time), then reads the lab workspace at the incoming request's own
// address, opens the notebook in it and writes it back; the failure's text, or nothing.
web::Task<std::optional<std::string>> createNewNotebook(const web::Request& incoming, const std::string& user_name,
                                                        const std::string& sql);

}  // namespace middlewares
