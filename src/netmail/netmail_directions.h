// How a netmail user asks for listings: molvek's menu tells a BBS user in the BBS's
// terms, so a reply that is the menu gets a paragraph in netmail's after it.
#pragma once

#include <string>
#include <string_view>

#include "netmail/ftn_address.h"

/// Whether molvek answers a request with `subject` by its menu: the subject holds no
/// "-" and no "/" once top bits are cleared, as molvek's reader reads the batch.
bool gets_the_menu(std::string_view subject);

/// The paragraph after the menu: write to `name` at `address`, with "-" and the
/// directory letters in the subject. Plain ASCII but for the name, each line ended by
/// a carriage return as the reply's text is, an empty line first.
std::string netmail_directions(std::string_view name, const ftn_address& address);
