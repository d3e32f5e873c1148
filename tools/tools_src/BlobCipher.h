#pragma once
// AES-128-CBC over whole blobs, keyed by the transaction key and IV of the network secrets or by a
// password (its characters repeated to 16 bytes serve as key and IV). The input is padded with
// zero bytes to a multiple of 16 and the output keeps the padding: no padding scheme, so that the
// servers read the same bytes.

#include "tools/tools_src/Blob.h"

// Each returns a new owning blob (the caller deletes it): empty for a null or empty input, null
// only when memory is short or the padded length does not fit a blob.
Blob* EncryptBlob(const Blob* in);
Blob* DecryptBlob(const Blob* in);
Blob* EncryptBlobWithPassword(const Blob* in, const char* password);
Blob* DecryptBlobWithPassword(const Blob* in, const char* password);

// Key and IV of a password: byte i is password[i mod length]; an empty or null password gives zeros.
void PasswordKey(const char* password, uint8_t key[16]);
