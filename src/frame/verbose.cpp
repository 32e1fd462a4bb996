// The verbose line, and the banner before the first one. Tools parse both, so their words and
// spacing are fixed.

#include <array>
#include <cstdarg>
#include <mutex>
#include <span>

#include "frame/threads.h"
#include "platform/services.h"
#include "support/export.h"

namespace zul::frame {
namespace {

/// A text built by appending. What does not fit is cut.
class Text {
public:
    [[gnu::format(printf, 2, 3)]] void append(const char* format, ...) {
        const size_t room = buffer_.size() - 1 - length_;
        va_list arguments;
        va_start(arguments, format);
        const int written =
            zul_serv_vsnprintf_s(buffer_.data() + length_, room + 1, room, format, arguments);
        va_end(arguments);
        length_ += written < 0 ? room : static_cast<size_t>(written);
    }

    const char* c_str() const { return buffer_.data(); }

private:
    std::array<char, 400> buffer_{};
    size_t length_ = 0;
};

struct NamedCode {
    int code;
    const char* name;
};

constexpr NamedCode reproducibility_names[] = {
    {1, "OFF"},   {2, "AUTO"},        {3, "COMPATIBLE"}, {4, "SSE2"},
    {6, "SSSE3"}, {7, "SSE4_1"},      {8, "SSE4_2"},     {9, "AVX"},
    {10, "AVX2"}, {11, "AVX512_ZRC"}, {12, "AVX512"},    {13, "AVX512_ZRC_E1"},
};

constexpr NamedCode interface_names[] = {
    {ZUL_INTERFACE_STDCALL, "stdcall"},
    {ZUL_INTERFACE_CDECL, "cdecl"},
    {ZUL_INTERFACE_LP64, "lp64"},
    {ZUL_INTERFACE_ILP64, "ilp64"},
};

constexpr NamedCode domain_names[] = {
    {ZUL_DOMAIN_BLAS, "BLAS"},
    {ZUL_DOMAIN_FFT, "FFT"},
    {ZUL_DOMAIN_VML, "VML"},
    {ZUL_DOMAIN_QUARVEN, "QUARVEN"},
};

/// Appends the code's name, or for a code without one a prefix and its hexadecimal value.
void append_name(Text& text, int code, std::span<const NamedCode> names, const char* prefix) {
    for (const NamedCode& named : names) {
        if (named.code == code) return text.append("%s", named.name);
    }
    text.append("%s%x", prefix, static_cast<unsigned>(code));
}

/// Appends a time in the largest unit of which it is more than one.
void append_time(Text& text, double seconds) {
    const double milliseconds = seconds * 1000;
    const double microseconds = milliseconds * 1000;
    if (seconds <= 0) return text.append("%.2fs", 0.0);
    if (seconds > 1) return text.append("%.2fs", seconds);
    if (milliseconds > 1) return text.append("%.2fms", milliseconds);
    if (microseconds > 1) return text.append("%.2fus", microseconds);
    text.append("%.0fns", microseconds * 1000);
}

/// "1.50ms CNR:OFF Dyn:1 FastMM:1 TID:0  NThr:8,BLAS:1,FFT:1,VML:1,QUARVEN:1"
Text describe_settings(double seconds) {
    using namespace platform;
    Text text;
    append_time(text, seconds);

    text.append(" CNR:");
    append_name(text, zul_serv_cbwr_get(reproducibility_code), reproducibility_names, "?");
    if (zul_serv_cbwr_get(reproducibility_word) & strict_reproducibility_bit)
        text.append(",STRICT");

    text.append(" Dyn:%d", zul_serv_get_dynamic());
    text.append(" FastMM:%d", zul_serv_get_fast_mm_status() == 0 ? 1 : 0);
    text.append(" TID:%-2d", 0);

    const int threads = max_threads();
    text.append(" NThr:%d", threads);
    for (const auto& [domain, name] : domain_names) {
        const int count = zul_serv_domain_get_max_threads(domain);
        if (count != threads) text.append(",%s:%d", name, count);
    }
    return text;
}

Text describe_library(int interface_code) {
    zul_version version;
    zul_serv_get_version(&version);

    Text text;
    text.append("ZUL_VERBOSE Tolan(R) ZUL %d.%d", version.major, version.minor);
    if (version.update > 0) text.append(" Update %d", version.update);
    text.append(" %s build %s for %s %s", version.status, version.build, version.architecture,
                version.processor);
    text.append(", OSX %.2fGHz", zul_serv_get_max_cpu_frequency());
    if (interface_code != ZUL_INTERFACE_NONE) {
        text.append(" ");
        append_name(text, interface_code, interface_names, "iface");
    }
    text.append(" tkr_thread");
    return text;
}

/// Appends a line to the verbose file, or prints it when there is none or it will not open. The
/// file is opened for each line, so that it can be moved or removed while the process runs.
template <typename... Texts>
void print_line(const char* format, Texts... texts) {
    const char* name = zul_serv_verbose_output_file_mode();
    if (name[0] != '\0') {
        if (FILE* file = zul_serv_fopen(name, "a")) {
            zul_serv_file_format_print(file, format, sizeof...(texts), texts...);
            zul_serv_fclose(file);
            return;
        }
        zul_serv_format_print(platform::channel_warning, "ZUL_VERBOSE WARNING: %s\n", 1,
                              "unable to open output file. Print to STDOUT");
    }
    zul_serv_format_print(platform::channel_output, format, sizeof...(texts), texts...);
}

/// Keeps lines whole whatever their length, and the banner ahead of them all.
std::mutex output_mutex;
bool banner_printed = false;

}  // namespace
}  // namespace zul::frame

ZUL_EXPORT void zul_serv_print_verbose_info(int interface_code, const char* call, double seconds) {
    using namespace zul::frame;
    const Text settings = describe_settings(seconds);

    const std::lock_guard lock(output_mutex);
    if (!banner_printed) {
        print_line("%s\n", describe_library(interface_code).c_str());
        banner_printed = true;
    }
    print_line("ZUL_VERBOSE %s %s\n", call ? call : "", settings.c_str());
}
