// bicliques._core: the library's calls for Python. The search runs without the GIL; results are
// filled into growable buffers that become numpy arrays as they are (the array owns the buffer),
// so a result of millions of members costs its bytes and no Python object per member.
#include <bicliques/bicliques.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;
// How long a waiting Python thread stays away from the interpreter before it checks for Ctrl-C.
constexpr auto kSlice = std::chrono::milliseconds(40);

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and nothing is faulted ahead
#endif

// The mapping of a growable buffer, as far as the prefaulter sees it.
class Mapping {
 protected:
  char* base_ = nullptr;
  size_t bytes_ = 0;                 // mapped
  std::atomic<size_t> written_{0};   // bytes written so far, published for the prefaulter
  size_t ready_ = 0;                 // bytes faulted in ahead, under lock_
  std::mutex* lock_ = nullptr;       // the prefaulter's, while one watches this buffer
  friend class Prefaulter;
};

// Faults in the pages of the buffers of a result ahead of the thread that fills them, on a thread
// of its own: the filling thread delivers every result of the search in order, so each page it
// faults in holds the search threads up behind it, while here the faults overlap the search. It
// keeps at most kAhead bytes faulted beyond what each buffer holds, in the buffers that have
// grown past their huge pages.
class Prefaulter {
 public:
  static constexpr size_t kAhead = size_t{8} << 20;
  static constexpr size_t kSmallPagesFrom = size_t{64} << 20;  // Buf::kHuge
  static constexpr size_t kStep = size_t{2} << 20;

  explicit Prefaulter(std::vector<Mapping*> bufs) : bufs_(std::move(bufs)) {
    for (Mapping* b : bufs_) b->lock_ = &lock_;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without the thread the pages are faulted in as they are written.
    }
  }
  ~Prefaulter() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      over_ = true;
    }
    idle_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (Mapping* b : bufs_) b->lock_ = nullptr;
  }
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;

 private:
  void run() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::unique_lock<std::mutex> hold(lock_);
    while (!over_) {
      bool faulted = false;
      for (Mapping* b : bufs_) {
        const size_t written = b->written_.load(std::memory_order_relaxed);
        const size_t from = std::max(b->ready_, written / page * page);
        const size_t to = std::min(b->bytes_, (written + kAhead) / page * page);
        // A mapping of huge pages takes few faults: it is left to its writer.
        if (b->base_ == nullptr || b->bytes_ <= kSmallPagesFrom || from >= to) continue;
        const size_t len = std::min(to - from, kStep);
        if (madvise(b->base_ + from, len, MADV_POPULATE_WRITE) != 0) return;  // not this kernel
        b->ready_ = from + len;
        faulted = true;
      }
      // The buffers' writer waits for the lock only while one step is faulted in.
      hold.unlock();
      hold.lock();
      if (!faulted) idle_.wait_for(hold, std::chrono::microseconds(500), [this] { return over_; });
    }
  }
  std::vector<Mapping*> bufs_;
  std::mutex lock_;
  std::condition_variable idle_;
  bool over_ = false;
  std::thread thread_;
};

// A growable array of T in its own memory mapping. Growing remaps the pages instead of copying
// them, and the finished block is trimmed in place and handed to numpy as it is.
struct Block {
  void* data;
  size_t bytes;  // mapped
};

void unmap(void* block) {
  Block* b = static_cast<Block*>(block);
  munmap(b->data, b->bytes);
  delete b;
}

template <class T>
class Buf : public Mapping {
 public:
  static constexpr size_t kHuge = Prefaulter::kSmallPagesFrom;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  Buf(Buf&& o) noexcept { take(o); }
  Buf& operator=(Buf&& o) noexcept {
    if (this != &o) {
      drop();
      take(o);
    }
    return *this;
  }
  ~Buf() { drop(); }

  size_t size() const { return size_; }
  void push(T v) {
    if (size_ == cap_) grow(size_ + 1);
    data()[size_++] = v;
    written_.store(size_ * sizeof(T), std::memory_order_relaxed);
  }
  void append(const T* p, size_t n) {
    if (n == 0) return;
    if (cap_ - size_ < n) grow(size_ + n);
    std::memcpy(data() + size_, p, n * sizeof(T));
    size_ += n;
    written_.store(size_ * sizeof(T), std::memory_order_relaxed);
  }
  // The mapping, trimmed to whole pages around the size, now the caller's (free with unmap).
  Block* release() {
    if (base_ == nullptr) return nullptr;
    const size_t keep = round_up(size_ * sizeof(T));
    if (keep > 0 && keep < bytes_ && mremap(base_, bytes_, keep, 0) != MAP_FAILED) bytes_ = keep;
    Block* b = new Block{base_, bytes_};
    base_ = nullptr;
    size_ = cap_ = bytes_ = ready_ = 0;
    written_.store(0, std::memory_order_relaxed);
    return b;
  }

 private:
  T* data() const { return reinterpret_cast<T*>(base_); }
  static size_t round_up(size_t bytes) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  void grow(size_t need) {
    if (need > SIZE_MAX / sizeof(T) / 4) throw std::bad_alloc();
    size_t bytes = bytes_ == 0 ? size_t{1} << 16 : bytes_ * 2;
    if (bytes < need * sizeof(T)) bytes = round_up(need * sizeof(T));
    std::unique_lock<std::mutex> hold;
    if (lock_ != nullptr) hold = std::unique_lock<std::mutex>(*lock_);
    void* p = base_ == nullptr
                  ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(base_, bytes_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Huge pages while the buffer is at most kHuge bytes: a result of a few dozen megabytes
    // then fills with few faults. Past that, small pages for what is still to come (the huge
    // ones already there stay): the kernel may compact memory to find huge pages, which can
    // stall the faulting thread far longer than the faults save. The hint covers the whole
    // mapping, which stays one piece that mremap can move.
    if (bytes >= (size_t{4} << 20)) madvise(p, bytes, bytes <= kHuge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    base_ = static_cast<char*>(p);
    bytes_ = bytes;
    cap_ = bytes / sizeof(T);
  }
  void take(Buf& o) {
    base_ = o.base_;
    size_ = o.size_;
    cap_ = o.cap_;
    bytes_ = o.bytes_;
    ready_ = o.ready_;
    written_.store(o.written_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    o.base_ = nullptr;
    o.size_ = o.cap_ = o.bytes_ = o.ready_ = 0;
    o.written_.store(0, std::memory_order_relaxed);
  }
  void drop() {
    if (base_ != nullptr) munmap(base_, bytes_);
    base_ = nullptr;
  }
  size_t size_ = 0;
  size_t cap_ = 0;
};

// A numpy array over the buffer's mapping, which the array unmaps when it goes.
template <class T>
py::array_t<T> to_array(Buf<T>&& buf) {
  const size_t n = buf.size();
  Block* b = buf.release();
  if (b == nullptr) return py::array_t<T>(0);
  py::capsule owner(b, &unmap);
  return py::array_t<T>(static_cast<py::ssize_t>(n), static_cast<T*>(b->data), owner);
}

// Closed itemsets in compressed rows: itemset k is items[offsets[k] .. offsets[k + 1]).
struct Itemsets {
  Buf<int64_t> support, offsets;
  Buf<int32_t> items;
  Itemsets() { offsets.push(0); }
  size_t count() const { return support.size(); }
  size_t members() const { return items.size(); }
  void add(const int32_t* p, size_t n, int64_t s) {
    items.append(p, n);
    offsets.push(static_cast<int64_t>(items.size()));
    support.push(s);
  }
  py::tuple arrays() {
    auto s = to_array(std::move(support));
    auto o = to_array(std::move(offsets));
    auto i = to_array(std::move(items));
    return py::make_tuple(s, o, i);
  }
};

// Maximal bicliques, both sides in compressed rows.
struct Bicliques {
  Buf<int64_t> x_offsets, y_offsets;
  Buf<int32_t> x, y;
  Bicliques() {
    x_offsets.push(0);
    y_offsets.push(0);
  }
  size_t count() const { return x_offsets.size() - 1; }
  size_t members() const { return x.size() + y.size(); }
  void add(const int32_t* px, size_t nx, const int32_t* py_, size_t ny) {
    x.append(px, nx);
    y.append(py_, ny);
    x_offsets.push(static_cast<int64_t>(x.size()));
    y_offsets.push(static_cast<int64_t>(y.size()));
  }
  py::tuple arrays() {
    auto xo = to_array(std::move(x_offsets));
    auto xs = to_array(std::move(x));
    auto yo = to_array(std::move(y_offsets));
    auto ys = to_array(std::move(y));
    return py::make_tuple(xo, xs, yo, ys);
  }
};

// Data as the engine takes it, with where it came from (for the errors of a file).
struct Data {
  bicliques::Dataset set;
  std::string path;
};
using DataPtr = std::shared_ptr<Data>;

// Sets the Python exception for an engine failure and throws error_already_set.
[[noreturn]] void raise_failure(std::exception_ptr failure, const std::string& path) {
  try {
    std::rethrow_exception(failure);
  } catch (const bicliques::FileError& e) {
    struct stat st;
    const bool missing = !path.empty() && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    py::object type = py::reinterpret_borrow<py::object>(missing ? PyExc_FileNotFoundError
                                                                  : PyExc_OSError);
    // One argument keeps the programs' message as the exception's text; errno still tells.
    py::object error = type(e.what());
    if (missing) error.attr("errno") = ENOENT;
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
  } catch (const bicliques::Error& e) {
    throw py::value_error(e.what());
  } catch (const std::bad_alloc& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    throw py::error_already_set();
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

// The module's turn at the engine. The engine runs one call at a time; the module takes its turn
// first, so that a Python thread waiting for it stays interruptible, and an open stream holds the
// turn until its search has ended. A call from the thread that holds an open stream could never
// get the turn (the stream only moves when that thread reads it), so it is refused.
class Turn {
 public:
  static Turn& get() {
    static Turn* turn = new Turn;  // never destroyed: a stream may end after module teardown
    return *turn;
  }
  // Takes the turn, waiting with the GIL released; KeyboardInterrupt ends the wait.
  void take(bool stream) {
    const unsigned long me = PyThread_get_thread_ident();
    for (;;) {
      bool mine = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_ && holder_ == me) {
          throw std::runtime_error(
              "bicliques: this thread has an open iterator of an unfinished search; close it "
              "(or read it to its end) before another call");
        }
      }
      {
        py::gil_scoped_release nogil;
        std::unique_lock<std::mutex> lock(mutex_);
        if (cv_.wait_for(lock, kSlice, [this] { return !busy_; })) {
          busy_ = true;
          holder_ = stream ? me : 0;
          mine = true;
        }
      }
      if (mine) return;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  void give_back() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    holder_ = 0;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool busy_ = false;
  unsigned long holder_ = 0;  // the thread that opened the stream holding the turn, else 0
};

struct TurnHeld {
  TurnHeld() { Turn::get().take(false); }
  ~TurnHeld() { Turn::get().give_back(); }
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;
};

// The engine's threads free into their own malloc arenas, whose pages glibc keeps for reuse; a
// process that ran a large search would keep them. Handing them back after each call costs
// microseconds.
void give_memory_back() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bicliques::Side side_of(int side) {
  switch (side) {
    case 1: return bicliques::Side::Rows;
    case 2: return bicliques::Side::Auto;
    default: return bicliques::Side::Items;
  }
}

bicliques::Options options_of(int64_t min_support, int64_t min_size, int threads, int side,
                              bool graph) {
  bicliques::Options o;
  o.min_support = min_support;
  o.min_size = min_size;
  o.threads = threads;
  o.side = side_of(side);
  o.graph = graph;
  return o;
}

// Whether a call runs more than one search thread (threads 0: every CPU of the process).
bool threaded(const bicliques::Options& o) {
  if (o.threads == 1) return false;
  if (o.threads > 1) return true;
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) > 1;
}

// Runs a blocking call with the GIL released. Its stop (asked on this thread) looks for Ctrl-C:
// the signal handlers run only with the GIL, on the main thread, so it takes the GIL briefly.
template <class Call>
void run_released(const DataPtr& data, bicliques::Options& options, Call&& call) {
  TurnHeld turn;
  bool interrupted = false;
  options.stop = [&interrupted] {
    if (!interrupted) {
      py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() != 0) interrupted = true;
    }
    return interrupted;
  };
  std::exception_ptr failure;
  {
    py::gil_scoped_release nogil;
    try {
      call(options);
    } catch (...) {
      failure = std::current_exception();
    }
    give_memory_back();
  }
  if (interrupted) throw py::error_already_set();  // the KeyboardInterrupt the handler set
  if (failure) raise_failure(failure, data->path);
}

py::tuple closed_itemsets(const DataPtr& data, int64_t min_support, int64_t min_size,
                          int threads, bool graph) {
  Itemsets out;
  bicliques::Options options = options_of(min_support, min_size, threads, 0, graph);
  run_released(data, options, [&](const bicliques::Options& o) {
    std::unique_ptr<Prefaulter> ahead;
    if (threaded(o)) ahead.reset(new Prefaulter({&out.support, &out.offsets, &out.items}));
    bicliques::closed_itemsets(data->set, o, [&out](const int32_t* items, size_t n, int64_t s) {
      out.add(items, n, s);
      return true;
    });
  });
  return out.arrays();
}

py::tuple maximal_bicliques(const DataPtr& data, int64_t min_rows, int64_t min_items, int side,
                            int threads, bool graph) {
  Bicliques out;
  bicliques::Options options = options_of(min_rows, min_items, threads, side, graph);
  run_released(data, options, [&](const bicliques::Options& o) {
    std::unique_ptr<Prefaulter> ahead;
    if (threaded(o)) ahead.reset(new Prefaulter({&out.x_offsets, &out.x, &out.y_offsets, &out.y}));
    bicliques::maximal_bicliques(
        data->set, o, [&out](const int32_t* x, size_t nx, const int32_t* y, size_t ny) {
          out.add(x, nx, y, ny);
          return true;
        });
  });
  return out.arrays();
}

// A search on a thread of its own whose results come in batches through a short queue: the search
// waits while the queue is full, so memory stays bounded whatever the output. Closing sets the
// stop flag (the visitor returns false, stop returns true), joins the thread and frees it all.
template <class Batch>
class Stream {
 public:
  static constexpr size_t kMembers = 65536;  // a batch is handed on at this many members
  static constexpr size_t kCount = 16384;    // or at this many results
  static constexpr size_t kQueued = 4;       // batches waiting at most

  Stream(DataPtr data, bicliques::Options options, bool bicliques)
      : data_(std::move(data)), options_(std::move(options)) {
    Turn::get().take(true);
    options_.stop = [this] { return stopping_.load(std::memory_order_relaxed); };
    try {
      worker_ = std::thread([this, bicliques] { work(bicliques); });
    } catch (...) {
      Turn::get().give_back();
      throw;
    }
    open_ = true;
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // The search never takes the GIL, so joining here with it held is safe.
  ~Stream() {
    if (open_) {
      open_ = false;
      end();
    }
  }

  // The next batch's arrays, or None at the end of the search.
  py::object next() {
    for (;;) {
      if (!open_) return py::none();
      bool got = false, over = false;
      Batch batch;
      {
        py::gil_scoped_release nogil;
        std::unique_lock<std::mutex> lock(mutex_);
        cv_data_.wait_for(lock, kSlice, [this] { return !queue_.empty() || finished_; });
        if (!queue_.empty()) {
          batch = std::move(queue_.front());
          queue_.pop_front();
          got = true;
          cv_space_.notify_one();
        } else if (finished_) {
          over = true;
        }
      }
      if (got) return batch.arrays();
      if (over) {
        close();
        if (failure_) {
          std::exception_ptr failure = failure_;
          failure_ = nullptr;
          raise_failure(failure, data_->path);
        }
        return py::none();
      }
      if (PyErr_CheckSignals() != 0) {
        close();
        throw py::error_already_set();
      }
    }
  }

  // open_ changes with the GIL held, so of two threads closing at once one joins.
  void close() {
    if (!open_) return;
    open_ = false;
    py::gil_scoped_release nogil;
    end();
  }

 private:
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      cv_space_.notify_all();
    }
    worker_.join();  // the worker gave the turn back as its last step
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
    }
    give_memory_back();
  }

  // Hands a full batch to the queue; false when the stream is being closed.
  bool hand_on(Batch& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_space_.wait(lock, [this] { return queue_.size() < kQueued || stopping_; });
    if (stopping_) return false;
    queue_.push_back(std::move(batch));
    batch = Batch();
    cv_data_.notify_one();
    return true;
  }

  void work(bool bicliques) {
    std::exception_ptr failure;
    Batch batch;
    try {
      if constexpr (std::is_same_v<Batch, Itemsets>) {
        (void)bicliques;
        bicliques::closed_itemsets(
            data_->set, options_, [&](const int32_t* items, size_t n, int64_t s) {
              batch.add(items, n, s);
              if (batch.members() < kMembers && batch.count() < kCount) return true;
              return hand_on(batch);
            });
      } else {
        bicliques::maximal_bicliques(
            data_->set, options_, [&](const int32_t* x, size_t nx, const int32_t* y, size_t ny) {
              batch.add(x, nx, y, ny);
              if (batch.members() < kMembers && batch.count() < kCount) return true;
              return hand_on(batch);
            });
      }
      if (batch.count() > 0) hand_on(batch);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = failure;
      finished_ = true;
      cv_data_.notify_all();
    }
    // The engine is free once the search has ended, though batches may wait to be read.
    Turn::get().give_back();
  }

  DataPtr data_;
  bicliques::Options options_;
  std::thread worker_;
  bool open_ = false;  // touched with the GIL held only
  std::mutex mutex_;
  std::condition_variable cv_data_, cv_space_;
  std::deque<Batch> queue_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;
  std::exception_ptr failure_;
};

using ItemsetStream = Stream<Itemsets>;
using BicliqueStream = Stream<Bicliques>;

char sep_char(const py::object& sep) {
  if (sep.is_none()) return 0;
  const std::string word = sep.cast<std::string>();
  if (word == "blank") return ' ';
  if (word == "tab") return '\t';
  if (word == "comma") return ',';
  if (word.size() == 1) return word[0];
  throw py::value_error("Error: --sep=" + word +
                        ": --sep takes blank, tab, comma or one character");
}

DataPtr read_file(const std::string& path, int format, const py::object& sep) {
  const char c = sep_char(sep);
  const bicliques::Format f = format == 1   ? bicliques::Format::Edges
                              : format == 2 ? bicliques::Format::Names
                                            : bicliques::Format::Rows;
  auto data = std::make_shared<Data>();
  data->path = path;
  std::exception_ptr failure;
  {
    py::gil_scoped_release nogil;
    try {
      data->set = bicliques::read(path, f, c);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) raise_failure(failure, path);
  return data;
}

DataPtr from_arrays(py::array_t<int64_t, py::array::c_style | py::array::forcecast> offsets,
                    py::array_t<int32_t, py::array::c_style | py::array::forcecast> items) {
  if (offsets.ndim() != 1 || items.ndim() != 1) throw py::value_error("offsets and items: 1-D");
  auto data = std::make_shared<Data>();
  data->set.offsets.assign(offsets.data(), offsets.data() + offsets.size());
  data->set.items.assign(items.data(), items.data() + items.size());
  return data;
}

py::object names_of(const Data& d) {
  py::list out(d.set.item_names.size());
  size_t k = 0;
  for (const std::string& name : d.set.item_names) {
    // Names are bytes of the file: those that are no UTF-8 survive as surrogates.
    PyObject* s = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()),
                                       "surrogateescape");
    if (s == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k++), s);
  }
  return std::move(out);
}

// The frozensets of values[offsets[k] .. offsets[k + 1]) for every k, built without a Python
// loop: a frame of a million itemsets is then made in a fraction of a second.
py::list frozensets(py::array_t<int64_t, py::array::c_style | py::array::forcecast> offsets,
                    const py::list& values) {
  const int64_t* at = offsets.data();
  const py::ssize_t n = offsets.size() > 0 ? offsets.size() - 1 : 0;
  const py::ssize_t members = PyList_GET_SIZE(values.ptr());
  for (py::ssize_t k = 0; k < n; ++k) {
    if (at[k] < 0 || at[k] > at[k + 1] || at[k + 1] > members) {
      throw py::value_error("frozensets: offsets do not fit the values");
    }
  }
  py::list out(n);
  for (py::ssize_t k = 0; k < n; ++k) {
    PyObject* set = PyFrozenSet_New(nullptr);
    if (set == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), k, set);  // the list owns it from here, also on a failure below
    bool atoms = true;
    for (int64_t i = at[k]; i < at[k + 1]; ++i) {
      PyObject* v = PyList_GET_ITEM(values.ptr(), i);
      if (PySet_Add(set, v) != 0) throw py::error_already_set();
      atoms = atoms && (PyLong_CheckExact(v) || PyUnicode_CheckExact(v) ||
                        PyFloat_CheckExact(v) || PyBytes_CheckExact(v));
    }
    // A set of ints and strings can be in no reference cycle: left to the collector, a million
    // of them make each collection walk them all, which costs more than making them.
    if (atoms) PyObject_GC_UnTrack(set);
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The bicliques library's calls; the package bicliques wraps them.";
  m.attr("__version__") = BICLIQUES_VERSION;

  py::class_<Data, std::shared_ptr<Data>>(m, "Data")
      .def_property_readonly("rows",
                             [](const Data& d) {
                               return d.set.offsets.empty() ? size_t{0}
                                                            : d.set.offsets.size() - 1;
                             })
      .def_property_readonly("item_names", &names_of)
      .def_property_readonly("row_ids", [](const Data& d) {
        return py::array_t<int64_t>(static_cast<py::ssize_t>(d.set.row_ids.size()),
                                    d.set.row_ids.data());
      });

  m.def("frozensets", &frozensets, py::arg("offsets"), py::arg("values"));
  m.def("read", &read_file, py::arg("path"), py::arg("format"), py::arg("sep"));
  m.def("from_arrays", &from_arrays, py::arg("offsets"), py::arg("items"));
  m.def("closed_itemsets", &closed_itemsets, py::arg("data"), py::arg("min_support"),
        py::arg("min_size"), py::arg("threads"), py::arg("graph"));
  m.def("maximal_bicliques", &maximal_bicliques, py::arg("data"), py::arg("min_rows"),
        py::arg("min_items"), py::arg("side"), py::arg("threads"), py::arg("graph"));

  py::class_<ItemsetStream>(m, "ItemsetStream")
      .def(py::init([](DataPtr data, int64_t min_support, int64_t min_size, int threads,
                       bool graph) {
             return new ItemsetStream(std::move(data),
                                      options_of(min_support, min_size, threads, 0, graph),
                                      false);
           }),
           py::arg("data"), py::arg("min_support"), py::arg("min_size"), py::arg("threads"),
           py::arg("graph"))
      .def("next", &ItemsetStream::next)
      .def("close", &ItemsetStream::close);
  py::class_<BicliqueStream>(m, "BicliqueStream")
      .def(py::init([](DataPtr data, int64_t min_rows, int64_t min_items, int side, int threads,
                       bool graph) {
             return new BicliqueStream(std::move(data),
                                       options_of(min_rows, min_items, threads, side, graph),
                                       true);
           }),
           py::arg("data"), py::arg("min_rows"), py::arg("min_items"), py::arg("side"),
           py::arg("threads"), py::arg("graph"))
      .def("next", &BicliqueStream::next)
      .def("close", &BicliqueStream::close);
}
