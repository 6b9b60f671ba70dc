#pragma once
// The local identity, set by the log-in and registration wizard and read whenever a record is
// built. MyNick holds Windows-1251 bytes; MyFace indexes the chat window's face list.
#include <cstdint>
#include <string>

extern std::string MyNick;
extern std::int32_t MyFace;
