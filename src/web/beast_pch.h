#pragma once
// Precompiled header of the web layer: Beast and Asio take long to parse.
#include "web/asio_common.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
