// The network thread's io_context, for this module's own .cpp files only.
#pragma once

#include <boost/asio/io_context.hpp>

namespace io::detail {
boost::asio::io_context& networkContext();
}
