/*
 * Defines the program-wide nick and face, empty and 0 at start.
 */
#include "access/Identity.h"

std::string MyNick;
std::int32_t MyFace = 0;
