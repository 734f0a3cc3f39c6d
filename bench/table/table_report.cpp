/*
 * Turns measured rows into a Markdown table on standard output and, in the same pass, into JSON
 * text that is written at the end if a file name was given. Times stay in seconds throughout and
 * are converted only for display. A missing median arrives as NaN and passes through the ratio, so
 * it shows as not available instead of stopping the report.
 */
#include "table_report.h"

#include "medians.h"

#include "crypto/cpuid.h"
#include "crypto/sha1.h"

#include <openssl/crypto.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace tv::bench {

namespace {

std::string ProcessorModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            // Steps over the colon and the space after it, so "model name : X" yields "X".
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Throughput is derived from the time and the bytes handled in it: 1048576 bytes in 0.0005 s print
// as 2097 MB/s, with a megabyte of 1e6 bytes. The byte count plays no part in the other units.
std::string Format(double seconds, Show show, size_t bytes) {
    char text[64];
    if (std::isnan(seconds)) {
        return "n/a";
    }
    switch (show) {
    case Show::Nanoseconds:
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
        break;
    case Show::Milliseconds:
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
        break;
    case Show::Seconds:
        std::snprintf(text, sizeof text, "%.2f s", seconds);
        break;
    case Show::MegabytesPerSecond:
        std::snprintf(text, sizeof text, "%.0f MB/s", double(bytes) / seconds / 1e6);
        break;
    }
    return text;
}

// Puts quotes around the text and a backslash before each quote or backslash inside it, so a"b
// becomes "a\"b".
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// JSON has no NaN, so a missing value is written as null. Others keep nine significant digits: a
// third becomes 0.333333333.
std::string JsonNumber(double v) {
    if (std::isnan(v)) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

} // namespace

void PrintTable(const std::vector<Row>& rows, const std::map<std::string, long>& peakRss,
                bool quick, const std::string& json) {
    const std::string aesForm = HasAesInstructions() == 1 ? "processor" : "table";
    std::printf("processor: %s\n", ProcessorModel().c_str());
    std::printf("selected forms: AES %s, SHA-1 %s; %s\n", aesForm.c_str(), CurrentSha1Form().name,
                OpenSSL_version(OPENSSL_VERSION));
    std::printf("medians of %s interleaved repetitions\n\n", quick ? "3" : "9");
    std::printf("| operation | tarnvault | reference | ratio | goal |\n|---|---|---|---|---|\n");
    std::string jsonRows;
    for (const Row& row : rows) {
        // Below 1 means the library took less time, also in throughput rows, because both figures
        // are seconds. NaN on either side makes the ratio NaN.
        const double ratio = row.ours / row.reference;
        std::string goal = "-";
        bool met = true;
        if (row.target > 0) {
            // With 0.012 s against 0.010 s the ratio is 1.2, which meets a target of 1.25 but not
            // one of 1.1. A NaN ratio compares false, so the text below tests for NaN first to
            // keep an unmeasured row from being reported as a missed goal.
            met = ratio <= row.target;
            char text[48];
            std::snprintf(text, sizeof text, "<= %.2f %s", row.target,
                          std::isnan(ratio) ? "not measured"
                          : met             ? "met"
                                            : "NOT MET");
            goal = text;
        }
        std::printf("| %s | %s %s | %s %s | %.2f | %s |\n", row.operation.c_str(),
                    row.oursLabel.c_str(), Format(row.ours, row.show, row.bytes).c_str(),
                    row.referenceLabel.c_str(), Format(row.reference, row.show, row.bytes).c_str(),
                    ratio, goal.c_str());
        // The separator goes before each row except the first, since JSON allows no trailing
        // comma. "met" is null when the row has no goal or no ratio.
        jsonRows +=
            std::string(jsonRows.empty() ? "" : ",\n") +
            "    {\"operation\": " + JsonString(row.operation) +
            ", \"ours\": " + JsonString(row.oursLabel) +
            ", \"ours_seconds\": " + JsonNumber(row.ours) +
            ", \"reference\": " + JsonString(row.referenceLabel) +
            ", \"reference_seconds\": " + JsonNumber(row.reference) +
            ", \"ratio\": " + JsonNumber(ratio) +
            ", \"goal\": " + (row.target > 0 ? JsonNumber(row.target) : "null") + ", \"met\": " +
            (row.target > 0 && !std::isnan(ratio) ? (met ? "true" : "false") : "null") + "}";
    }
    std::printf("\npeak resident set of CreateDisk (fresh process):");
    std::string jsonRss;
    // The map yields its labels in text order, not by size: "128" would come before "16".
    for (const auto& [label, kib] : peakRss) {
        std::printf(" %s: %ld KiB;", label.c_str(), kib);
        jsonRss += std::string(jsonRss.empty() ? "" : ", ") + JsonString(label) + ": " +
                   std::to_string(kib);
    }
    std::printf("\n");

    std::string jsonMedians;
    // Takes in every collected median, including those that no table row uses.
    for (const auto& [name, seconds] : Medians) {
        jsonMedians += std::string(jsonMedians.empty() ? "" : ",\n") + "    " + JsonString(name) +
                       ": " + JsonNumber(seconds);
    }
    if (!json.empty()) {
        std::ofstream out(json);
        out << "{\n  \"processor\": " << JsonString(ProcessorModel())
            << ",\n  \"aes_form\": " << JsonString(aesForm)
            << ",\n  \"sha1_form\": " << JsonString(CurrentSha1Form().name)
            << ",\n  \"openssl\": " << JsonString(OpenSSL_version(OPENSSL_VERSION))
            << ",\n  \"rows\": [\n"
            << jsonRows << "\n  ],\n  \"peak_rss_kib\": {" << jsonRss
            << "},\n  \"medians_seconds\": {\n"
            << jsonMedians << "\n  }\n}\n";
        std::printf("results also in %s\n", json.c_str());
    }
}

} // namespace tv::bench
