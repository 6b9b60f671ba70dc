// Asio's compiled part, once for the whole program (every unit builds with
// ASIO_SEPARATE_COMPILATION and sees only declarations).
#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>
