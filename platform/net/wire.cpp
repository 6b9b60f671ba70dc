/*
 * Turns session frames and discovery bodies into little-endian bytes and back, with a writer that
 * appends to a vector and a reader that walks a span. encode() takes the type from the variant
 * index, lets the matching put_body() write the fields, then patches the length. decode() goes the
 * other way: read_header() vets type and length, decode_as() picks the alternative and get_body()
 * fills it. A put_body() and its get_body() must handle the same fields in the same order, as
 * nothing in the bytes marks them. Read failures gather in the reader's bad flag, which done()
 * reports at the end.
 */
#include "platform/net/wire.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace zv::net::wire {

namespace {

struct writer {
  std::vector<std::uint8_t>& out;
  template <class T>
  void num(T v) {
    // The bytes come from shifts, not from memory, so the host's byte order plays no part: a u16
    // of 0x1234 goes out as 34 12.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
  }
  void id(const guid& g) { out.insert(out.end(), g.bytes.begin(), g.bytes.end()); }
  void text(const std::string& s, std::size_t limit) {
    // A longer string is cut to limit bytes, not characters, so that the reader's text(), given
    // the same limit, accepts it. The limit must fit the u16 count.
    std::size_t n = s.size() < limit ? s.size() : limit;
    num(static_cast<std::uint16_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void bytes(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
};

// Reads a body; any read past the end, or a string over its limit, marks it bad for good.
struct reader {
  std::span<const std::uint8_t> in;
  std::size_t at = 0;
  bool bad = false;
  bool has(std::size_t n) {
    // at never passes in.size(), so the subtraction cannot wrap. A failed check sticks, so
    // get_body() can read field after field and leave the test to done().
    if (bad || in.size() - at < n) bad = true;
    return !bad;
  }
  template <class T>
  T num() {
    if (!has(sizeof(T))) return T{};
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    at += sizeof(T);
    return static_cast<T>(v);
  }
  guid id() {
    guid g;
    fixed(g.bytes);
    return g;
  }
  template <std::size_t N>
  void fixed(std::array<std::uint8_t, N>& out) {
    // On a short body out keeps what it had and at stays put.
    if (has(N)) std::memcpy(out.data(), in.data() + at, N), at += N;
  }
  std::string text(std::size_t limit) {
    auto n = num<std::uint16_t>();
    // If num() has already failed, n is 0 and has(0) still fails, because it looks at bad first.
    if (n > limit || !has(n)) {
      bad = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(in.data() + at), n);
    at += n;
    return s;
  }
  // A count of items that each take at least item_size bytes: refuses counts the body cannot
  // hold before anything is allocated for them.
  std::size_t count(std::size_t item_size, std::size_t limit) {
    auto n = num<std::uint32_t>();
    // Dividing avoids the overflow that n * item_size could have. With 30 bytes left and 12 an
    // item, a count of 3 is refused, since 30 / 12 is 2. item_size must not be 0.
    if (n > limit || (in.size() - at) / item_size < n) bad = true;
    return bad ? 0 : n;
  }
  // Bytes left over are an error too: a body must be used up exactly.
  bool done() const { return !bad && at == in.size(); }
};

void put_member(writer& w, const member& m) {
  w.num(m.id);
  w.num(m.ipv4);
  w.num(m.port);
  w.text(m.name, max_player_name);
}
member get_member(reader& r) {
  member m;
  m.id = r.num<std::uint32_t>();
  m.ipv4 = r.num<std::uint32_t>();
  m.port = r.num<std::uint16_t>();
  m.name = r.text(max_player_name);
  // Setting bad also ends the roster loop of welcome at once. An ipv4 of 0 passes, since it has a
  // meaning of its own.
  if (m.id == 0) r.bad = true;
  return m;
}
// id, ipv4, port and the u16 count of an empty name: 12 bytes. It must follow put_member(), as the
// roster count and max_length() rest on it.
constexpr std::size_t member_min_size = 4 + 4 + 2 + 2;

void put_body(writer& w, const hello& f) {
  w.num(f.magic);
  w.num(f.version);
  w.id(f.application);
  w.id(f.instance);
  w.num(static_cast<std::uint8_t>(f.kind));
  w.num(f.listen_port);
  w.num(f.player);
  w.num(f.token);
  w.bytes(f.challenge);
}
void put_body(writer& w, const welcome& f) {
  w.text(f.room_name, max_room_name);
  w.num(f.max_players);
  w.num(f.epoch);
  w.num(f.host_player);
  w.num(f.flags);
  w.num(static_cast<std::uint32_t>(f.roster.size()));
  for (auto& m : f.roster) put_member(w, m);
}
void put_body(writer& w, const refuse& f) { w.num(static_cast<std::uint8_t>(f.reason)); }
void put_body(writer& w, const create_player& f) { w.text(f.name, max_player_name); }
// The secret goes before the tokens here, unlike in the struct; get_body() reads it in this same
// order.
void put_body(writer& w, const player_created& f) {
  w.num(f.id);
  w.bytes(f.room_secret);
  w.num(static_cast<std::uint32_t>(f.tokens.size()));
  for (auto& t : f.tokens) w.num(t.player), w.num(t.token);
}
void put_body(writer& w, const player_added& f) {
  put_member(w, f.who);
  w.num(f.token);
  w.num(static_cast<std::uint8_t>(f.is_host));
}
void put_body(writer& w, const player_removed& f) { w.num(f.id); }
// No count is written: the frame's length alone tells where the payload ends.
void put_body(writer& w, const data& f) { w.bytes(f.bytes); }
void put_body(writer&, const ping&) {}
void put_body(writer&, const leave&) {}
void put_body(writer& w, const host_changed& f) {
  w.num(f.epoch);
  w.num(f.host);
  w.num(static_cast<std::uint32_t>(f.roster.size()));
  for (auto id : f.roster) w.num(id);
}
void put_body(writer& w, const link_lost& f) { w.num(f.id); }
void put_body(writer& w, const relink& f) {
  w.num(f.player);
  w.num(f.token);
  w.num(static_cast<std::uint8_t>(f.dial));
}

void put_body(writer& w, const standing& f) {
  w.num(f.epoch);
  w.num(f.host);
  w.num(f.players);
  w.num(static_cast<std::uint8_t>(f.member));
  w.bytes(f.proof);
}
void put_body(writer& w, const moved& f) {
  w.num(f.ipv4);
  w.num(f.port);
}

bool get_body(reader& r, hello& f) {
  f.magic = r.num<std::uint32_t>();
  f.version = r.num<std::uint16_t>();
  f.application = r.id();
  f.instance = r.id();
  auto kind = r.num<std::uint8_t>();
  // The cast may give a value without a name in the enum; the return below then refuses the frame,
  // so decode_as() never hands it on.
  f.kind = static_cast<hello_kind>(kind);
  f.listen_port = r.num<std::uint16_t>();
  f.player = r.num<std::uint32_t>();
  f.token = r.num<std::uint64_t>();
  r.fixed(f.challenge);
  // Magic and version are checked by the receiver, which answers a foreign version.
  return kind <= 2;
}
bool get_body(reader& r, welcome& f) {
  f.room_name = r.text(max_room_name);
  f.max_players = r.num<std::uint32_t>();
  f.epoch = r.num<std::uint32_t>();
  f.host_player = r.num<std::uint32_t>();
  f.flags = r.num<std::uint8_t>();
  auto n = r.count(member_min_size, max_roster);
  f.roster.reserve(n);
  // Members with names take more than the minimum that count() assumed, so the body can still run
  // out midway; bad is tested in each round for that.
  for (std::size_t i = 0; i < n && !r.bad; ++i) f.roster.push_back(get_member(r));
  return true;
}
bool get_body(reader& r, refuse& f) {
  auto reason = r.num<std::uint8_t>();
  f.reason = static_cast<refuse_reason>(reason);
  return reason <= 3;
}
bool get_body(reader& r, create_player& f) {
  f.name = r.text(max_player_name);
  return true;
}
bool get_body(reader& r, player_created& f) {
  f.id = r.num<std::uint32_t>();
  r.fixed(f.room_secret);
  // 12 is one pair on the wire: a u32 player and a u64 token.
  auto n = r.count(12, max_roster);
  f.tokens.reserve(n);
  for (std::size_t i = 0; i < n && !r.bad; ++i) {
    pair_token t;
    t.player = r.num<std::uint32_t>();
    t.token = r.num<std::uint64_t>();
    f.tokens.push_back(t);
  }
  return true;
}
bool get_body(reader& r, player_added& f) {
  f.who = get_member(r);
  f.token = r.num<std::uint64_t>();
  auto is_host = r.num<std::uint8_t>();
  f.is_host = is_host != 0;
  // Only 0 and 1 pass, so true has a single encoding.
  return is_host <= 1;
}
bool get_body(reader& r, player_removed& f) {
  f.id = r.num<std::uint32_t>();
  return f.id != 0;
}
bool get_body(reader& r, data& f) {
  f.bytes.assign(r.in.begin(), r.in.end());
  // Without this step done() would see unread bytes and decode_as() would refuse any payload that
  // is not empty.
  r.at = r.in.size();
  return true;
}
bool get_body(reader&, ping&) { return true; }
bool get_body(reader&, leave&) { return true; }
bool get_body(reader& r, host_changed& f) {
  f.epoch = r.num<std::uint32_t>();
  f.host = r.num<std::uint32_t>();
  auto n = r.count(4, max_roster);
  f.roster.reserve(n);
  for (std::size_t i = 0; i < n && !r.bad; ++i) f.roster.push_back(r.num<std::uint32_t>());
  return f.host != 0;
}
bool get_body(reader& r, link_lost& f) {
  f.id = r.num<std::uint32_t>();
  return f.id != 0;
}
bool get_body(reader& r, relink& f) {
  f.player = r.num<std::uint32_t>();
  f.token = r.num<std::uint64_t>();
  auto dial = r.num<std::uint8_t>();
  f.dial = dial != 0;
  return f.player != 0 && f.token != 0 && dial <= 1;
}
bool get_body(reader& r, standing& f) {
  f.epoch = r.num<std::uint32_t>();
  f.host = r.num<std::uint32_t>();
  f.players = r.num<std::uint32_t>();
  auto member = r.num<std::uint8_t>();
  f.member = member != 0;
  r.fixed(f.proof);
  return f.host != 0 && f.players != 0 && member <= 1;
}
bool get_body(reader& r, moved& f) {
  f.ipv4 = r.num<std::uint32_t>();
  f.port = r.num<std::uint16_t>();
  return f.ipv4 != 0 && f.port != 0;
}

// start is the frame's offset in out, which may already hold earlier frames. An offset also
// survives the reallocation that resize() may cause, as a pointer would not.
void put_header(std::vector<std::uint8_t>& out, std::size_t start, frame_type type) {
  // The length is patched in once the body is written.
  out.resize(start + header_size);
  out[start + 4] = static_cast<std::uint8_t>(type);
}
void patch_length(std::vector<std::uint8_t>& out, std::size_t start) {
  // The length field does not count itself. A data frame with 3 bytes of payload takes 8 bytes, so
  // its length is 4: the type and the payload.
  auto length = static_cast<std::uint32_t>(out.size() - start - 4);
  for (int i = 0; i < 4; ++i) out[start + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// Turns a run-time index into a compile-time one by trying I = 0, 1, 2 and so on; an index past
// the last alternative gives false.
template <std::size_t I = 0>
bool decode_as(std::size_t index, reader& r, frame& out) {
  if constexpr (I < std::variant_size_v<frame>) {
    if (index != I) return decode_as<I + 1>(index, r, out);
    std::variant_alternative_t<I, frame> f;
    bool ok = get_body(r, f);
    // get_body() judges the values, done() the size and any failed read; both must hold. out is
    // assigned only afterwards, so a refused body leaves it as it was.
    if (!ok || !r.done()) return false;
    out = std::move(f);
    return true;
  } else {
    return false;
  }
}

}  // namespace

void encode(const frame& f, std::vector<std::uint8_t>& out) {
  std::size_t start = out.size();
  // The order of alternatives in frame is thus part of the wire format: hello at index 0 is type
  // 1, moved at index 14 is type 15. One inserted in the middle would renumber those after it.
  put_header(out, start, static_cast<frame_type>(f.index() + 1));
  writer w{out};
  std::visit([&](const auto& body) { put_body(w, body); }, f);
  patch_length(out, start);
}

// Gives the same bytes as encode() on a data frame. payload must not lie inside out, because
// put_header() may reallocate it.
void encode_data(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  std::size_t start = out.size();
  put_header(out, start, frame_type::data);
  out.insert(out.end(), payload.begin(), payload.end());
  patch_length(out, start);
}

// The sums repeat the fields of put_body(), plus 1 for the type byte, and must change with them: a
// relink is 1 + 4 + 8 + 1 = 14. A sum too low would refuse valid frames at the header.
std::size_t max_length(frame_type type) {
  constexpr std::size_t member_max = member_min_size + max_player_name;
  switch (type) {
    case frame_type::hello: return 1 + 4 + 2 + 16 + 16 + 1 + 2 + 4 + 8 + 16;
    case frame_type::refuse: return 1 + 1;
    case frame_type::create_player: return 1 + 2 + max_player_name;
    case frame_type::player_added: return 1 + member_max + 8 + 1;
    case frame_type::player_removed:
    case frame_type::link_lost: return 1 + 4;
    case frame_type::relink: return 1 + 4 + 8 + 1;
    case frame_type::standing: return 1 + 4 + 4 + 4 + 1 + 32;
    case frame_type::moved: return 1 + 4 + 2;
    case frame_type::ping:
    case frame_type::leave: return 1;
    // A full roster gives 41 + 12 * 60000 = 720041, below max_frame, so the cap does not bite at
    // the present max_roster.
    case frame_type::player_created: return std::min(max_frame, 1 + 4 + 32 + 4 + 12 * max_roster);
    case frame_type::host_changed: return std::min(max_frame, 1 + 4 + 4 + 4 + 4 * max_roster);
    case frame_type::welcome:
    case frame_type::data: return max_frame;
  }
  return 0;
}

std::size_t read_header(std::span<const std::uint8_t> in, frame_header& out) {
  if (in.size() < header_size) return 0;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::uint32_t{in[i]} << (8 * i);
  auto type = in[4];
  // The type is checked first because the length limit below depends on it.
  if (type < 1 || type > std::variant_size_v<frame>) return malformed;
  out = {length, static_cast<frame_type>(type)};
  // out is already filled at this point, so its contents mean nothing after malformed.
  if (length < 1 || length > max_length(out.type)) return malformed;
  return header_size;
}

std::size_t decode(std::span<const std::uint8_t> in, frame& out) {
  frame_header h;
  auto got = read_header(in, h);
  if (got != header_size) return got;
  // read_header() has seen at least 5 bytes, so the subtraction cannot wrap.
  if (in.size() - 4 < h.length) return 0;
  // The reader gets this body alone, so a wrong count or string cannot reach into the next frame
  // of the buffer.
  reader r{in.subspan(header_size, h.length - 1)};
  if (!decode_as(static_cast<std::size_t>(h.type) - 1, r, out)) return malformed;
  // The 4 is the length field itself: a ping has length 1 and uses 5 bytes.
  return 4 + static_cast<std::size_t>(h.length);
}

// No length or type is written: the end of the datagram's contents is the end of the body.
std::vector<std::uint8_t> encode(const probe& p) {
  std::vector<std::uint8_t> out;
  writer w{out};
  w.num(p.time);
  w.id(p.application);
  w.id(p.instance);
  return out;
}

std::vector<std::uint8_t> encode(const answer& a) {
  std::vector<std::uint8_t> out;
  writer w{out};
  w.num(a.time);
  w.id(a.application);
  w.id(a.instance);
  w.num(a.port);
  w.num(a.players);
  w.num(a.max_players);
  w.text(a.room_name, max_room_name);
  w.num(a.host);
  w.bytes(a.proof);
  return out;
}

std::optional<probe> decode_probe(std::span<const std::uint8_t> in) {
  reader r{in};
  probe p;
  p.time = r.num<std::int64_t>();
  p.application = r.id();
  p.instance = r.id();
  if (!r.done()) return std::nullopt;
  return p;
}

std::optional<answer> decode_answer(std::span<const std::uint8_t> in) {
  reader r{in};
  answer a;
  a.time = r.num<std::int64_t>();
  a.application = r.id();
  a.instance = r.id();
  a.port = r.num<std::uint16_t>();
  a.players = r.num<std::uint32_t>();
  a.max_players = r.num<std::uint32_t>();
  a.room_name = r.text(max_room_name);
  a.host = r.num<std::uint32_t>();
  r.fixed(a.proof);
  // done() covers all the reads above at once. Zero players and a host of 0 are accepted, as a
  // room may have no host player yet.
  if (!r.done() || a.port == 0 || a.instance.is_null()) return std::nullopt;
  return a;
}

}  // namespace zv::net::wire
