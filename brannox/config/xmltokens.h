// A data port's token set in XML: the section "tokens" + data-port number
// (1..4) of configuration and clone files, and the token files that the
// token editor's Load accepts. Records refer to each other by name in the
// file (filters, detectors, channels as seed_channel_name gives them), by
// pointer in the model.
//
//   write_token_xml_section(x, tokens, port_index, log);   // between open_xml_output and save
//   load_xml_tokens(x, engine, tokens, "dp1.xml", 0);       // 0 loaded, 1 not
#pragma once

#include <array>
#include <functional>
#include <string>

#include "brannox/config/tokens.h"
#include "brannox/config/xmlsup.h"

// Writes the model as the section tokens<port_index + 1> into the open output.
void write_token_xml_section(TXmlSupport& x, TTokenGlobals& t, int port_index, const TLogSink& log);

// Reads the section tokens<port_index + 1> into the model (cleared first):
// 0 on success, 1 on failure. The file is opened here unless the transfer
// caller is cloning or `file_name` is empty, in which case the input already
// open is read. In template mode a missing file or section gives the
// empty-port image and success.
int load_xml_tokens(TXmlSupport& x, TEngine& e, TTokenGlobals& t, const std::string& file_name,
                    int port_index);

// What the clone editor shows of a port's token section in the file.
struct TCloneTokenHeader {
    std::array<char, 2> network{' ', ' '};
    std::array<char, 5> station{' ', ' ', ' ', ' ', ' '};
    uint16_t net_server_port = 0;
    uint16_t web_server_port = 0;
    uint16_t data_server_port = 0;
    std::string description;
};

// For data ports 1..4 of the open clone file, without touching the model;
// `show_port` (index 0..3) runs after each.
void read_clone_token_headers(TXmlSupport& x, std::array<TCloneTokenHeader, 4>& out,
                              const std::function<void(int)>& show_port);
