#pragma once
// COD records to the hub: type 1, class 8, the given header flags and tag;
// the fields the translator does not use are 0.
#include <cstdint>
#include <vector>

#include "runtime/zvwire.h"

// Sends one record; 0, or -1 when the frame did not go out whole.
int COD_send(int hub_fd, uint32_t flags, const char *tag, int32_t kind, int32_t order_no, int32_t qty, int32_t price,
             const char *mnemonic);
// Appends one whole record frame to a list that COD_send_list writes at once.
void COD_append(std::vector<uint8_t> *list, uint32_t flags, const char *tag, int32_t kind, int32_t order_no,
                int32_t qty, int32_t price, const char *mnemonic);
// Writes the frames of a list in one go; 0, or -1 when they did not all go out.
int COD_send_list(int hub_fd, const std::vector<uint8_t> &list);
