/*
 * Keeps one printer object, made on the first call of printer(), and builds further printers from
 * its settings. setup() lets the print dialog change that object in place; make() then gives a
 * fresh printer with the same target and settings for one printout. Both go through printer(), so
 * either may be called first.
 */
#include "tessival/app/printsetup.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "tessival/app/uiutil.h"

TProgramPrinter::TProgramPrinter(std::string pdf_name) : pdf_name_(std::move(pdf_name)) {}

TProgramPrinter::~TProgramPrinter() = default;

QPrinter& TProgramPrinter::printer() {
    if (!printer_) {
        const QPrinterInfo system = QPrinterInfo::defaultPrinter();
        if (!system.isNull()) {
            printer_ = std::make_unique<QPrinter>(system, QPrinter::HighResolution);
        } else {
            printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer_->setOutputFormat(QPrinter::PdfFormat);
            printer_->setOutputFileName(qs(pdf_name_));
        }
    }
    return *printer_;
}

bool TProgramPrinter::setup(QWidget* parent) {
    QPrintDialog d(&printer(), parent);
    d.setWindowTitle("Setup Printer");
    return d.exec() == QDialog::Accepted;
}

std::unique_ptr<QPrinter> TProgramPrinter::make() {
    QPrinter& p = printer();
    std::unique_ptr<QPrinter> out;
    // A QPrinter can't be copied, so the target is rebuilt: PDF by its file name, a system printer
    // by looking its name up again.
    if (p.outputFormat() == QPrinter::PdfFormat) {
        out = std::make_unique<QPrinter>(QPrinter::HighResolution);
        out->setOutputFormat(QPrinter::PdfFormat);
        out->setOutputFileName(p.outputFileName());
    } else {
        out = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(p.printerName()),
                                         QPrinter::HighResolution);
    }
    out->setPageLayout(p.pageLayout());
    out->setColorMode(p.colorMode());
    out->setCopyCount(p.copyCount());
    out->setDuplex(p.duplex());
    return out;
}
