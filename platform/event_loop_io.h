#pragma once
// The window thread waits for work inside an Asio io_context, so a connection
// that lives on the window thread (platform/websocket_beast.cpp) is served by
// the same wait that runs the loop's tasks: what the browser sends reaches the
// code waiting for it without passing through a second thread. For platform/
// only; it keeps Asio out of the loop's header.
#include <boost/asio/io_context.hpp>

#include "platform/event_loop.h"

namespace lw {

boost::asio::io_context& LoopIoContext(EventLoop& loop);

}  // namespace lw
