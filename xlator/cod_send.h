#pragma once
// COD records to the hub: type 1, class 8, the given header flags and tag;
// the fields the translator does not use are 0.
#include <cstdint>
#include <vector>

#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

// Sends one record on the hub link; 0, or -1 when the frame was not sent or queued whole.
int COD_send(ZVCLIENT *hub, uint32_t flags, const char *tag, int32_t kind, int32_t order_no, int32_t qty, int32_t price,
             const char *mnemonic);
// Appends one whole record frame to a list that COD_send_list writes at once.
void COD_append(std::vector<uint8_t> *list, uint32_t flags, const char *tag, int32_t kind, int32_t order_no,
                int32_t qty, int32_t price, const char *mnemonic);
// Sends the frames of a list in one go; 0, or -1 when they were not all sent or queued.
int COD_send_list(ZVCLIENT *hub, const std::vector<uint8_t> &list);
