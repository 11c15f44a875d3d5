/*
 * Shows the counters of the interface a station uses, its ARP table and its routing table, all as
 * text made by the core from blocks in the station's record. Showing the page picks the Ethernet
 * or serial layout, renames or hides labels to suit, and then fills the three groups. The fill
 * methods also run alone when a new block arrives, and then rely on the layout that the last show
 * stored in ethernet_. A presence bit in the record decides whether a block is drawn or its place
 * is blanked.
 */
#include "mirva2/app/interfacetab.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "lib610/libclient.h"
#include "mirva2/app/statuspage.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/interfacepage.h"
#include "mirva2/core/mirglob.h"

namespace {

TStationRecord* station(int index) {
    return globals().table.at(index);
}

// Entry i belongs to the label named by kValueNames[i] and to text i from ethernet_texts, so a
// change of order here must be made in both arrays and in the core.
const char* const kEthernetCaptions[17] = {
    "Checksum Errors:",     "I/O Errors:",     "Dest. Unreachable:", "Source Quench:",
    "Echo Replies:",        "Redirect:",       "Runt Frames:",       "CRC Errors:",
    "Broadcast Frames:",    "Unicast Frames:", "Total Good Frames:", "Jabber Errors:",
    "Out of Window:",       "Transmit OK:",    "Packets Missed:",    "Collisions:",
    "Link Status/Polarity:"};
const char* const kValueNames[17] = {
    "intlb_cksum", "intlb_io",   "intlb_unreach", "intlb_quench", "intlb_echo", "intlb_redir",
    "intlb_runt",  "intlb_crc",  "intlb_bcast",   "intlb_ucast",  "intlb_good", "intlb_jabber",
    "intlb_oow",   "intlb_txok", "intlb_missed",  "intlb_coll",   "intlb_link"};

QTableWidget* make_grid(const char* name, const QStringList& headings) {
    auto* g = named(new QTableWidget(2, int(headings.size())), name);
    g->verticalHeader()->hide();
    g->setHorizontalHeaderLabels(headings);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid's own actions form its context menu, so an action added to the grid appears there
    // without further code.
    g->setContextMenuPolicy(Qt::ActionsContextMenu);
    return g;
}

// The given width, or more when the heading would be cut.
void fit_columns(QTableWidget* g, const std::vector<int>& widths) {
    const QFontMetrics fm(g->horizontalHeader()->font());
    for (int c = 0; c < g->columnCount(); ++c) {
        const int text = fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()) + 16;
        // A width of 0 keeps the column's present width, which the heading may still enlarge. The
        // list needs an entry for each column, as it is indexed by column number.
        const int given = widths[size_t(c)] ? widths[size_t(c)] : g->columnWidth(c);
        g->setColumnWidth(c, std::max(given, text));
    }
}

// Grid rows under the heading: cut back to one empty row without the block.
void blank_grid(QTableWidget* g) {
    set_grid_rows(g, 1);
    for (int c = 0; c < g->columnCount(); ++c)
        set_cell_text(g, 0, c, {});
}

// N is deduced from the row arrays, which lets one routine serve both grids. Cells are written for
// N columns, so the grid should have as many.
template <size_t N>
void fill_grid(QTableWidget* g, const std::vector<std::array<std::string, N>>& rows) {
    set_grid_rows(g, int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < N; ++c)
            set_cell_text(g, int(r), int(c), qs(rows[r][c]));
}

} // namespace

TInterfacePage::TInterfacePage(QWidget* parent) : QWidget(parent) {
    setObjectName("interfacepage");
    intgrp_status = named(new QGroupBox("Ethernet Status"), "intgrp_status");
    auto* gl = new QGridLayout(intgrp_status);
    for (size_t i = 0; i < 17; ++i) {
        values[i] = named(new QLabel, kValueNames[i]);
        // Plain text stops Qt from guessing the format and treating markup in a value as
        // formatting.
        values[i]->setTextFormat(Qt::PlainText);
        captions[i] = new QLabel(kEthernetCaptions[i]);
        captions[i]->setBuddy(values[i]);
        gl->addWidget(captions[i], int(i), 0);
        gl->addWidget(values[i], int(i), 1);
    }
    intlb_ip = named(new QLabel, "intlb_ip");
    intlb_ip->setTextFormat(Qt::PlainText);
    intlbt_ip = new QLabel("IP Address:");
    intlbt_ip->setBuddy(intlb_ip);
    gl->addWidget(intlbt_ip, 17, 0);
    gl->addWidget(intlb_ip, 17, 1);

    intgrp_arp = named(new QGroupBox("ARP Status"), "intgrp_arp");
    intgrd_arp = make_grid("intgrd_arp", {"IP Address", "MAC Address", "Timeout"});
    MenuItem1 = new QAction("Copy to Clipboard", intgrd_arp);
    MenuItem1->setShortcut(QKeySequence("Ctrl+C"));
    // Ctrl+C acts only while this grid has the keyboard focus, which leaves the key free for other
    // widgets.
    MenuItem1->setShortcutContext(Qt::WidgetShortcut);
    connect(MenuItem1, &QAction::triggered, this, [this] { copy_arp_table(); });
    intgrd_arp->addAction(MenuItem1);
    (new QVBoxLayout(intgrp_arp))->addWidget(intgrd_arp);

    intgrp_route = named(new QGroupBox("Routing Table"), "intgrp_route");
    intgrd_route = make_grid("intgrd_route", {"IP Address", "Interface", "Port", "Last Heard"});
    auto* route_copy = new QAction("Copy to Clipboard", intgrd_route);
    route_copy->setShortcut(QKeySequence("Ctrl+C"));
    route_copy->setShortcutContext(Qt::WidgetShortcut);
    intgrd_route->addAction(route_copy);
    (new QVBoxLayout(intgrp_route))->addWidget(intgrd_route);

    auto* right = new QVBoxLayout;
    right->addWidget(intgrp_arp, 1);
    right->addWidget(intgrp_route, 1);
    auto* lay = new QHBoxLayout(this);
    lay->addWidget(intgrp_status);
    lay->addLayout(right, 1);
    init_interface_grids();
}

// Needs both grids with their headings in place, since fit_columns reads the heading texts.
void TInterfacePage::init_interface_grids() {
    fit_columns(intgrd_arp, {86, 0, 60});
    fit_columns(intgrd_route, {96, 0, 130, 0});
    blank_grid(intgrd_arp);
    blank_grid(intgrd_route);
}

void TInterfacePage::show_interface_page(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    set_visible_page(*s, kPageInterface);
    fill_arp_grid(index);
    // A newer model gets the ARP table alone, which is why that grid is filled before this test.
    // The other two fill methods make the same test, so a block that arrives later does not touch
    // the hidden groups.
    if (s->newer_model) {
        intgrp_route->hide();
        intgrp_status->hide();
        return;
    }
    shade_status_group(intgrp_status, *s);
    shade_status_group(intgrp_route, *s);
    // Interface 3 is Ethernet; otherwise 1 is titled Serial 2 and the remaining values Serial 1.
    // The result is kept for fill_interface_group, which also runs without this method.
    ethernet_ = s->datalogger_interface == 3;
    if (ethernet_) {
        intgrp_status->setTitle("Ethernet Status");
        // The serial layout renames captions 6 to 8 and hides places from 9 on, so the Ethernet
        // layout has to restore texts and visibility when the station changes.
        for (size_t i = 0; i < 17; ++i) {
            captions[i]->setText(kEthernetCaptions[i]);
            captions[i]->setVisible(true);
            values[i]->setVisible(true);
        }
    } else {
        intgrp_status->setTitle(s->datalogger_interface == 1 ? "Serial 2 Status"
                                                             : "Serial 1 Status");
        captions[6]->setText("Character Overrun:");
        captions[7]->setText("Framing Errors:");
        // Starts at 9 because place 8 is used for the serial address, whose visibility
        // fill_interface_group sets.
        for (size_t i = 9; i < 17; ++i) {
            captions[i]->setVisible(false);
            values[i]->setVisible(false);
        }
        intlbt_ip->setVisible(false);
        intlb_ip->setVisible(false);
    }
    fill_interface_group(index);
    // Reads configuration block 4 afresh while the station has a library context. It goes through
    // a local buffer, so a failed call leaves the record's earlier copy and presence bit alone,
    // and the routing grid is then drawn from that copy.
    if (lib610::TStationContext* ctx = s->context.load()) {
        std::array<uint8_t, 484> block{};
        if (lib610::get_config_block(ctx, 4, block.data()) == 0) {
            std::memcpy(s->config_copy[4].data(), block.data(), kConfigSizes[4]);
            s->config_present |= 1u << 4;
        }
    }
    fill_route_grid(index);
}

void TInterfacePage::fill_interface_group(int index) {
    TStationRecord* s = station(index);
    if (!s || s->newer_model) return;
    shade_status_group(intgrp_status, *s);
    // Picks the status block to match the title: Ethernet reads 15, interface 1 reads 12 + 1 = 13,
    // and other values read 12.
    const int block = ethernet_ ? 15 : 12 + (s->datalogger_interface == 1 ? 1 : 0);
    if (!(s->status_present & (1u << block))) {
        for (QLabel* l : values)
            set_value(l, {});
        set_value(intlb_ip, {});
        return;
    }
    const uint8_t* dynamic_ip = s->status_copy[17].data();
    const TInterfaceTexts t = ethernet_
                                  ? ethernet_texts(s->status_copy[15].data(), dynamic_ip)
                                  : serial_texts(s->status_copy[size_t(block)].data(), dynamic_ip);
    if (ethernet_) {
        // On Ethernet the address has a row of its own below the 17 counters, hidden when the core
        // reports no address to show.
        for (size_t i = 0; i < 17; ++i)
            set_value(values[i], qs(t.values[i]));
        intlbt_ip->setVisible(t.address_shown);
        intlb_ip->setVisible(t.address_shown);
        set_value(intlb_ip, qs(t.address));
        return;
    }
    for (size_t i = 0; i < 8; ++i)
        set_value(values[i], qs(t.values[i]));
    // The serial group shows its dynamic address in the broadcast place.
    captions[8]->setText("IP Address:");
    captions[8]->setVisible(t.address_shown);
    values[8]->setVisible(t.address_shown);
    set_value(values[8], qs(t.address));
}

void TInterfacePage::fill_arp_grid(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(intgrp_arp, *s);
    if (!(s->status_present & (1u << 7))) return blank_grid(intgrd_arp);
    const auto rows = arp_rows(s->status_copy[7].data());
    // An empty list skips the fill and leaves the rows already in the grid; a missing block, by
    // contrast, blanks it above.
    if (!rows.empty()) fill_grid(intgrd_arp, rows);
}

void TInterfacePage::fill_route_grid(int index) {
    TStationRecord* s = station(index);
    if (!s || s->newer_model) return;
    shade_status_group(intgrp_route, *s);
    if (!(s->config_present & (1u << 4))) return blank_grid(intgrd_route);
    const auto rows = route_rows(s->config_copy[4].data(), s->reg.base_port);
    if (!rows.empty()) fill_grid(intgrd_route, rows);
}

// Copies from the grid's cells rather than the record, so the clipboard matches what is on screen
// even if a newer block has come in. A cell without an item becomes an empty string, which keeps
// three fields in each row.
void TInterfacePage::copy_arp_table() {
    std::vector<std::array<std::string, 3>> rows;
    for (int r = 0; r < intgrd_arp->rowCount(); ++r) {
        std::array<std::string, 3> row;
        for (int c = 0; c < 3; ++c)
            if (QTableWidgetItem* item = intgrd_arp->item(r, c)) row[size_t(c)] = ss(item->text());
        rows.push_back(row);
    }
    QApplication::clipboard()->setText(qs(arp_clipboard_text(rows)));
}
