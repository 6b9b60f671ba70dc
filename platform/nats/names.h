#pragma once
// What a room is called on the message server. Every name the server sees is a keyed hash under
// the site key (a subject, a bucket, a key), and every record is sealed with a key derived from it:
// the server learns neither the application, nor the room, nor who is in it by name.
//
//   bucket        zv1_<app>            the rooms' membership entries (JetStream key-value)
//   find subject  zv1.<app>.find       searches and the look for one room before a join
//   entry key     <room>.<token>       one player's entry; its first revision is the player's id
//   room subject  zv1.<room>.all       every player's records to everybody, and its asides
//   inbox         zv1.<room>.<token>   a player's private lines, requests and answers
//   beat subject  zv1.<room>.beat      the players' signs of life, read by the watchers
//
// <app> and <room> are 32 hex digits of keyed BLAKE2b; <token> is 32 hex digits a player draws at
// random when it enters.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/guid.h"
#include "platform/net/site_key.h"

namespace zv::net::nats {

using seal_key = std::array<std::uint8_t, 32>;

struct application_names {
  std::string bucket;
  std::string find_subject;
  seal_key key;  // seals searches and their answers
};

struct room_names {
  std::string tag;
  std::string all_subject;
  std::string beat_subject;
  std::string watch_filter;  // the subject of every entry of the room in the bucket's stream
  seal_key key;              // seals the room's entries and records

  std::string entry_key(std::string_view token) const { return tag + "." + std::string(token); }
  std::string inbox(std::string_view token) const {
    return "zv1." + tag + "." + std::string(token);
  }
};

application_names names_of(const site_key& key, const guid& application);
room_names names_of(const site_key& key, const guid& application, const guid& instance);

// A fresh player token: 32 random hex digits.
std::string random_token();

// The token of an entry key of this room, or "" when the key is not one of its entries.
std::string_view token_of(const room_names& room, std::string_view entry_key);

}  // namespace zv::net::nats
