// Replays of short variable texts that "translate" meets again: a text made
// only of text and "value" tags is run from a list of its pieces, without
// being scanned again.
#include <cstdint>
#include <cstring>

#include "out/out.h"
#include "pars/pars_internal.h"
#include "vars/vars.h"

namespace {

// A text replayed holds at most this many bytes and pieces.
constexpr std::size_t replayTextMax = 256;
constexpr int replayPiecesMax = 16;
// A "value" tag taken is at most this long, from its '<' to its '>', so
// that the scanner would cut it in one pass, well within the smallest tag
// buffer (1 KB).
constexpr std::size_t replayTagMax = 64;

// A run of text, [from, to), or a "value" tag whose name is [from, to) and
// whose '>' is at `to`.
struct ReplayPiece {
  unsigned short from, to;
  bool isValue;
  VarsCache cache; // the variable the name names
};

enum ReplayState { replayNone = 0, replaySeen, replayReady, replayNever };

} // namespace

// A text met before, kept by its bytes: the bytes alone decide what the
// scanner would do with it. A text met for the first time leaves only its
// size and end bytes; when they come again, the text is copied and taken
// apart, so that a page of texts translated once each pays little more than
// the look.
struct ReplayText {
  int state;
  std::size_t size;
  std::uint64_t head, tail; // the first and last eight bytes, or a shorter text's bytes
  int count;
  ReplayPiece pieces[replayPiecesMax];
  unsigned char text[replayTextMax];
  char names[replayTextMax]; // the text with NUL for the '>' of each tag
};

namespace {

// Slots by a hash of the size and of the first and last eight bytes; the
// top bits of a product are the ones every byte reaches.
constexpr int replaySlotBits = 6;
ReplayText replayTexts[1 << replaySlotBits];

// Takes the kept text apart into pieces. 0 when it holds anything but
// text and tags of exactly the form "<#value NAME>", a NUL byte, or a '<'
// at its end, which the scanner would hold back for what follows.
int stTakeApart(ReplayText &r) {
  const unsigned char *b = r.text;
  std::size_t n = r.size, i = 0, start = 0;
  int count = 0;
  auto add = [&r, &count](std::size_t from, std::size_t to, bool isValue) {
    if (count == replayPiecesMax) return false;
    r.pieces[count++] = {
        static_cast<unsigned short>(from), static_cast<unsigned short>(to), isValue, {}};
    return true;
  };
  while (i < n) {
    if (b[i] == 0) return 0;
    if (b[i] != '<') {
      ++i;
      continue;
    }
    if (i + 1 == n) return 0;
    if (b[i + 1] != '#') {
      ++i;
      continue;
    }
    std::size_t name = i + 2 + 6;
    if (name >= n || std::memcmp(b + i + 2, "value ", 6) != 0) return 0;
    const void *end = std::memchr(b + name, '>', n - name);
    if (!end) return 0;
    auto gt = static_cast<std::size_t>(static_cast<const unsigned char *>(end) - b);
    r.names[gt] = 0;
    if (gt - i >= replayTagMax || !varsIsValidName(r.names + name)) return 0;
    if (i > start && !add(start, i, false)) return 0;
    if (!add(name, gt, true)) return 0;
    i = start = gt + 1;
  }
  if (n > start && !add(start, n, false)) return 0;
  r.count = count;
  return 1;
}

ReplayText &stReplaySlot(std::size_t size, std::uint64_t head, std::uint64_t tail) {
  std::uint64_t h = (head * 0x9e3779b97f4a7c15u) ^ (tail * 0xff51afd7ed558ccdu) ^ size;
  return replayTexts[h >> (64 - replaySlotBits)];
}

} // namespace

int parsReplays = 1;
long parsReplaysRun = 0;

ReplayText *stFindReplay(const char *value, std::size_t size) {
  if (size > replayTextMax || size == 0 || skipDepth != 0 || !parsReplays) return nullptr;
  std::uint64_t head = 0, tail = 0;
  if (size >= 8) {
    std::memcpy(&head, value, 8);
    std::memcpy(&tail, value + size - 8, 8);
  } else {
    for (std::size_t i = 0; i < size; ++i)
      head = head << 8 | static_cast<unsigned char>(value[i]);
  }
  ReplayText &r = stReplaySlot(size, head, tail);
  // One branch for the whole look, which is as likely to fail as not on a
  // page of texts that each come once.
  if (((r.size ^ size) | (r.head ^ head) | (r.tail ^ tail)) != 0 || r.state == replayNone) {
    r.state = replaySeen;
    r.size = size;
    r.head = head;
    r.tail = tail;
    return nullptr;
  }
  // The same ends: the whole text is looked at.
  if (r.state != replaySeen && std::memcmp(r.text, value, size) != 0) r.state = replaySeen;
  if (r.state == replaySeen) {
    std::memcpy(r.text, value, size);
    std::memcpy(r.names, value, size);
    r.state = stTakeApart(r) ? replayReady : replayNever;
  }
  return r.state == replayReady ? &r : nullptr;
}

int stReplay(ReplayText *r, const unsigned char **text, const unsigned char **stop) {
  ++parsReplaysRun;
  *text = r->text;
  for (int i = 0; i < r->count; ++i) {
    ReplayPiece &piece = r->pieces[i];
    if (!piece.isValue) {
      std::size_t handled = 0;
      if (!outPutRun(r->text + piece.from, piece.to - piece.from, &handled)) {
        *stop = r->text + piece.from + handled;
        return 0;
      }
      continue;
    }
    // The name as the scanner would have cut it, ending in a NUL where its
    // '>' was. No text here is skipped, so the tag goes straight to its
    // command, which reads nothing of the tag but its name.
    param1Text = r->names + piece.from;
    param1Length = piece.to - piece.from;
    param1Cache = &piece.cache;
    if (!stRunValue()) {
      *stop = r->text + piece.to;
      return 0;
    }
  }
  return 1;
}

void stClearReplays() {
  for (ReplayText &r : replayTexts)
    r.state = replayNone;
}
