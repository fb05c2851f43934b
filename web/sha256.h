// SHA-256 of a byte buffer, as lowercase hex: the page's fingerprint of a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string sha256_hex(const uint8_t* bytes, size_t size);
