// The broker's places for clients: any program's clients take at most the general ones,
// and the suite's registered programs take any place, also those kept for them, so that a
// crowd of other processes, each within its share, cannot refuse them (the channel's
// server bounds the places in all, and each process's share).
#pragma once

#include <cstddef>
#include <mutex>

namespace msgbus {

class ClientPlaces {
 public:
  // A place held until it goes.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : places_(other.places_), kept_(other.kept_) {
      other.places_ = nullptr;
      other.kept_ = false;
    }
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (places_ != nullptr) places_->Give();
    }
    explicit operator bool() const { return places_ != nullptr || kept_; }

   private:
    friend class ClientPlaces;
    explicit Place(ClientPlaces* places) : places_(places) {}
    ClientPlaces* places_ = nullptr;  // of a general place
    bool kept_ = false;               // of a registered program's
  };

  explicit ClientPlaces(std::size_t general) : general_(general) {}
  ClientPlaces(const ClientPlaces&) = delete;
  ClientPlaces& operator=(const ClientPlaces&) = delete;

  // A registered program's client always has a place; another while fewer than the
  // general places are held by others. An empty place: none is free.
  Place Take(bool registered) {
    if (registered) {
      Place place;
      place.kept_ = true;
      return place;
    }
    std::lock_guard guard(lock_);
    if (others_ >= general_) return Place();
    ++others_;
    return Place(this);
  }

 private:
  void Give() {
    std::lock_guard guard(lock_);
    --others_;
  }

  const std::size_t general_;
  std::mutex lock_;
  std::size_t others_ = 0;
};

}  // namespace msgbus
