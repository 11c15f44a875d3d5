// The program's printer: one for plots and spectra, chosen and set up by
// "Setup Printer..." among the system printers and Qt's PDF file output.
// Without a system printer, the PDF output is the default.
#pragma once

#include <memory>
#include <string>

class QPrinter;
class QWidget;

class TProgramPrinter {
  public:
    // `pdf_name`: the file the PDF output writes until one is chosen.
    explicit TProgramPrinter(std::string pdf_name);
    ~TProgramPrinter();
    TProgramPrinter(const TProgramPrinter&) = delete;
    TProgramPrinter& operator=(const TProgramPrinter&) = delete;

    // The printer as set up (made at first use).
    QPrinter& printer();
    // "Setup Printer...": Qt's print dialog; true when accepted.
    bool setup(QWidget* parent);
    // A printer for one printout, set up as the program's.
    std::unique_ptr<QPrinter> make();

  private:
    std::string pdf_name_;
    std::unique_ptr<QPrinter> printer_;
};
