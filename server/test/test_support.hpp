/*
 * Shared test helpers: a temporary directory that deletes itself when the object is destroyed,
 * fixed installation and area ids, and builders for a valid live ping and a ping batch. Tests
 * change single fields of these to build the case they need.
 */
#pragma once
#include <filesystem>
#include <random>
#include <string>

#include "src/model.hpp"

namespace presence::testing {

// A fresh directory under the system temp folder, removed with the object.
class TempDir {
 public:
  // The directory name joins two random_device draws, so separate stores and test runs get
  // separate folders; create_directories also creates any missing parents.
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tolven-presence-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // Using the error_code overload means a failed removal is ignored and the destructor never
    // throws.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Installation ids are fixed UUID-shaped strings, so several tests can refer to the same person by
// name.
inline const std::string kInstallA = "aaaaaaaa-0000-4000-8000-000000000001";
inline const std::string kInstallB = "bbbbbbbb-0000-4000-8000-000000000002";
inline const std::string kInstallC = "cccccccc-0000-4000-8000-000000000003";
inline const std::string kKorriban = "137438953622";
inline const std::string kTython = "137438953533";

// By default the ping is an in-character "move" on kKorriban with coordinates; tests pass nullopt
// to x or y to build a ping without a position.
inline Ping livePing(const std::string& characterId, const std::string& status = "ic",
                     std::optional<double> x = 100, std::optional<double> y = 200,
                     const std::string& kind = "move") {
  Ping p;
  p.kind = kind;
  p.server = "he4000";
  p.characterId = characterId;
  p.characterName = "Char" + characterId;
  p.cls = "Sorcerer";
  p.discipline = "Madness";
  p.areaId = kKorriban;
  p.areaName = "Korriban";
  p.x = x;
  p.y = y;
  p.h = 10;
  p.status = status;
  p.lfrp = false;
  return p;
}

// The batch is stamped with app version "0.1.0", and its pings are moved in.
inline PingBatch batchOf(const std::string& installId, std::vector<Ping> pings, bool historical = false) {
  PingBatch b;
  b.installId = installId;
  b.appVersion = "0.1.0";
  b.historical = historical;
  b.pings = std::move(pings);
  return b;
}

}  // namespace presence::testing
