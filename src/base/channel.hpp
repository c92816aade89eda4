// Unbounded multi-producer channels between a thread and the workers that answer it (the 3D
// view and its loaders, fence, stockpile and ground-surface threads). Senders are
// copied freely; the one receiver is moved. A send fails once the receiver is gone; a
// receiver sees the channel disconnected once every sender is gone and nothing is queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace ferlo {

namespace channel_detail {

template <class T>
struct State {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver = true;
};

}  // namespace channel_detail

// What a receive without waiting finds.
struct Empty {};
struct Disconnected {};
template <class T>
using TryReceive = std::variant<T, Empty, Disconnected>;

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { add(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone; the value is then dropped.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard<std::mutex> g(state_->lock);
      if (!state_->receiver) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->arrived.notify_one();
    return true;
  }

  // Drops this sender now.
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard<std::mutex> g(state_->lock);
      last = --state_->senders == 0;
    }
    // A receiver waiting on an empty queue learns that nothing more can come.
    if (last) state_->arrived.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) { add(); }
  void add() {
    if (!state_) return;
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->senders;
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // A queued value, or whether more may come.
  TryReceive<T> try_receive() {
    if (!state_) return Disconnected{};
    std::lock_guard<std::mutex> g(state_->lock);
    if (!state_->queue.empty()) {
      T v = std::move(state_->queue.front());
      state_->queue.pop_front();
      return v;
    }
    if (state_->senders == 0) return Disconnected{};
    return Empty{};
  }

  // Waits for the next value; nothing once every sender is gone and the queue is empty.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock<std::mutex> g(state_->lock);
    state_->arrived.wait(g, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
  }

  // Drops the receiver now: later sends fail and what is queued is discarded.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> g(state_->lock);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ferlo
