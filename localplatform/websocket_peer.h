// The Beast side of WebSocketPeer, for the server's blocking streams (plain TCP or
// TLS). Included by the server alone, which keeps Beast out of route families.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>

#include "localplatform/request.h"

namespace tess::localplatform {

template <class Stream>
class BeastWebSocketPeer : public WebSocketPeer {
public:
  explicit BeastWebSocketPeer(Stream& s) : ws_(s) {}

  // Answers the upgrade; false when the client's request was not a valid one.
  template <class Body>
  bool accept(const boost::beast::http::request<Body>& req) {
    boost::beast::error_code ec;
    ws_.read_message_max(1 << 20);
    ws_.binary(true);
    ws_.accept(req, ec);
    return !ec;
  }

  std::optional<Message> read() override {
    if (broken_) return std::nullopt;
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) {
      if (ec == boost::beast::websocket::error::closed) closeCode_ = static_cast<int>(ws_.reason().code);
      broken_ = true;
      return std::nullopt;
    }
    return Message{ws_.got_binary(), boost::beast::buffers_to_string(buf.data())};
  }

  bool writeBinary(std::string_view data) override {
    if (broken_) return false;
    boost::beast::error_code ec;
    ws_.binary(true);
    ws_.write(boost::asio::buffer(data.data(), data.size()), ec);
    if (ec) broken_ = true;
    return !ec;
  }

  void close(int code) override {
    if (broken_ || !ws_.is_open()) return;
    boost::beast::error_code ec;
    // Waits for the client's answering close frame, which tells its code.
    ws_.close(boost::beast::websocket::close_reason(static_cast<boost::beast::websocket::close_code>(code)), ec);
    if (!ec) closeCode_ = static_cast<int>(ws_.reason().code);
    broken_ = true;
  }

  int closeCode() const override { return closeCode_; }

private:
  boost::beast::websocket::stream<Stream&> ws_;
  bool broken_ = false;
  int closeCode_ = 0;
};

}  // namespace tess::localplatform
