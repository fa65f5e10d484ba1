#pragma once
// The application's global middleware chain and route table, built once at start from the settings.
#include "web/app.h"

namespace routes {

void UseGlobalMiddlewares(web::App& app);
void RegisterRoutes(web::App& app);

}  // namespace routes
