#include "cover/cover_picture_scale.h"

#include "content/svg_raster.h"
#include "support/error.h"

#include <png.h>
// jpeglib.h needs the standard definitions of FILE and size_t before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <vector>

namespace vantory {

namespace {

constexpr std::string_view kUnreadable = "背景图片无法读取：文件已损坏或不是 PNG、JPEG、WebP 图片";

// The whole source pixels that a part covers: at least one row and one column.
struct SourceRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

SourceRange source_range(double from, double to, std::uint32_t side) {
  const double low = std::clamp(std::floor(from * side), 0.0, static_cast<double>(side - 1));
  const double high = std::clamp(std::ceil(to * side), low + 1, static_cast<double>(side));
  return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
}

// Averages the rows of a source picture, given one at a time from its top, into the pixels of a
// smaller canvas. Each canvas pixel is the mean of the block of source pixels it stands for,
// weighted by their alpha, so that transparent pixels give no colour to their neighbours.
class RowReducer {
public:
  RowReducer(std::uint32_t source_width, std::uint32_t source_height, const PictureFraction& part,
             std::uint32_t width, std::uint32_t height)
      : m_columns(source_range(part.left, part.right, source_width)),
        m_rows(source_range(part.top, part.bottom, source_height)),
        m_width(std::min(width, m_columns.end - m_columns.begin)),
        m_height(std::min(height, m_rows.end - m_rows.begin)),
        m_canvas(pixmap_or_error(new_pixmap(m_width, m_height), "背景图片尺寸无效")),
        m_sums(std::size_t{m_width} * 4) {
    const std::uint32_t span = m_columns.end - m_columns.begin;
    m_column_ends.resize(m_width);
    for (std::uint32_t x = 0; x < m_width; ++x)
      m_column_ends[x] =
          m_columns.begin + static_cast<std::uint32_t>(std::uint64_t{x + 1} * span / m_width);
  }

  // True while rows inside the part are still to come.
  bool wants_row() const { return m_next_row < m_rows.end; }

  // The next source row, straight RGBA with 8 bits a channel.
  void add_row(const unsigned char* rgba) {
    const std::uint32_t y = m_next_row++;
    if (y < m_rows.begin)
      return;
    std::uint32_t x = m_columns.begin;
    for (std::uint32_t column = 0; column < m_width; ++column) {
      std::uint64_t* sum = &m_sums[std::size_t{column} * 4];
      for (; x < m_column_ends[column]; ++x) {
        const unsigned char* pixel = rgba + std::size_t{x} * 4;
        const std::uint32_t alpha = pixel[3];
        sum[0] += pixel[0] * alpha;
        sum[1] += pixel[1] * alpha;
        sum[2] += pixel[2] * alpha;
        sum[3] += alpha;
      }
    }
    ++m_rows_in_block;
    if (y + 1 == row_end(m_output_row))
      flush_row();
  }

  std::string png() {
    cairo_surface_mark_dirty(m_canvas.surface());
    return encode_png(m_canvas);
  }

private:
  std::uint32_t row_end(std::uint32_t output_row) const {
    const std::uint32_t span = m_rows.end - m_rows.begin;
    return m_rows.begin +
           static_cast<std::uint32_t>(std::uint64_t{output_row + 1} * span / m_height);
  }

  void flush_row() {
    auto* words =
        reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(m_canvas.surface()) +
                                         static_cast<std::size_t>(m_output_row) *
                                             cairo_image_surface_get_stride(m_canvas.surface()));
    std::uint32_t column_begin = m_columns.begin;
    for (std::uint32_t column = 0; column < m_width; ++column) {
      std::uint64_t* sum = &m_sums[std::size_t{column} * 4];
      const std::uint64_t count =
          std::uint64_t{m_column_ends[column] - column_begin} * m_rows_in_block;
      column_begin = m_column_ends[column];
      // Cairo's pixels are premultiplied: the weighted colour sum over 255 is already that.
      auto channel = [&](std::uint64_t value, std::uint64_t scale) {
        return static_cast<std::uint32_t>((value + count * scale / 2) / (count * scale));
      };
      const std::uint32_t alpha = channel(sum[3], 1);
      words[column] = alpha << 24 | channel(sum[0], 255) << 16 | channel(sum[1], 255) << 8 |
                      channel(sum[2], 255);
      std::fill_n(sum, 4, 0);
    }
    m_rows_in_block = 0;
    ++m_output_row;
  }

  SourceRange m_columns;
  SourceRange m_rows;
  std::uint32_t m_width;
  std::uint32_t m_height;
  Pixmap m_canvas;
  std::vector<std::uint64_t> m_sums;
  std::vector<std::uint32_t> m_column_ends;
  std::uint32_t m_next_row = 0;
  std::uint32_t m_output_row = 0;
  std::uint32_t m_rows_in_block = 0;
};

// Everything a decode keeps, on the heap, so that a jump out of the decoder leaves nothing in
// automatic variables changed since the jump point.
struct PngRead {
  std::string_view rest;
  std::jmp_buf jump{};
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<unsigned char> row;
  std::optional<RowReducer> reducer;
  ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void png_fail(png_structp png, png_const_charp) {
  std::longjmp(static_cast<PngRead*>(png_get_error_ptr(png))->jump, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (read->rest.size() < length)
    png_fail(png, nullptr);
  std::copy_n(read->rest.data(), length, data);
  read->rest.remove_prefix(length);
}

std::optional<std::string> reduce_png(std::string_view bytes, const PictureFraction& part,
                                      std::uint32_t width, std::uint32_t height) {
  // The header chunk's interlace method, known before anything is decoded.
  if (bytes.size() > 28 && bytes[28] != 0)
    return std::nullopt;
  auto read = std::make_unique<PngRead>();
  read->rest = bytes;
  read->png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, read.get(), png_fail, png_warning_ignored);
  if (!read->png || !(read->info = png_create_info_struct(read->png)))
    throw Error(std::string(kUnreadable));
  if (setjmp(read->jump))
    throw Error(std::string(kUnreadable));
  png_set_read_fn(read->png, read.get(), png_read_bytes);
  png_read_info(read->png, read->info);
  png_uint_32 source_width = 0, source_height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(read->png, read->info, &source_width, &source_height, &depth, &colour, &interlace,
               nullptr, nullptr);
  if (interlace != PNG_INTERLACE_NONE)
    return std::nullopt;
  // Every kind of PNG becomes straight RGBA with 8 bits a channel.
  png_set_expand(read->png);
  png_set_strip_16(read->png);
  png_set_gray_to_rgb(read->png);
  png_set_add_alpha(read->png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(read->png, read->info);
  read->row.resize(png_get_rowbytes(read->png, read->info));
  if (read->row.size() < std::size_t{source_width} * 4)
    return std::nullopt;
  read->reducer.emplace(source_width, source_height, part, width, height);
  while (read->reducer->wants_row()) {
    png_read_row(read->png, read->row.data(), nullptr);
    read->reducer->add_row(read->row.data());
  }
  return read->reducer->png();
}

struct JpegRead {
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  bool created = false;
  std::vector<unsigned char> row;
  std::optional<RowReducer> reducer;
  ~JpegRead() {
    if (created)
      jpeg_destroy_decompress(&decoder);
  }
};

void jpeg_fail(j_common_ptr decoder) {
  std::longjmp(static_cast<JpegRead*>(decoder->client_data)->jump, 1);
}

void jpeg_message_ignored(j_common_ptr) {}

std::optional<std::string> reduce_jpeg(std::string_view bytes, const PictureFraction& part,
                                       std::uint32_t width, std::uint32_t height) {
  auto read = std::make_unique<JpegRead>();
  read->decoder.err = jpeg_std_error(&read->errors);
  read->errors.error_exit = jpeg_fail;
  read->errors.output_message = jpeg_message_ignored;
  read->decoder.client_data = read.get();
  if (setjmp(read->jump))
    throw Error(std::string(kUnreadable));
  jpeg_create_decompress(&read->decoder);
  read->created = true;
  jpeg_mem_src(&read->decoder, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&read->decoder, TRUE);
  // A progressive picture keeps every coefficient of the whole picture until its last scan.
  if (read->decoder.progressive_mode || read->decoder.jpeg_color_space == JCS_CMYK ||
      read->decoder.jpeg_color_space == JCS_YCCK)
    return std::nullopt;
  // The decoder itself reduces by 2, 4 or 8 while it decodes; the rest is averaged.
  const double part_width = (part.right - part.left) * read->decoder.image_width;
  const double part_height = (part.bottom - part.top) * read->decoder.image_height;
  unsigned denominator = 8;
  while (denominator > 1 &&
         (part_width / denominator < width || part_height / denominator < height))
    denominator /= 2;
  read->decoder.scale_num = 1;
  read->decoder.scale_denom = denominator;
  read->decoder.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&read->decoder);
  read->row.resize(std::size_t{read->decoder.output_width} * 4);
  read->reducer.emplace(read->decoder.output_width, read->decoder.output_height, part, width,
                        height);
  while (read->reducer->wants_row()) {
    JSAMPROW rows[1] = {read->row.data()};
    if (jpeg_read_scanlines(&read->decoder, rows, 1) != 1)
      throw Error(std::string(kUnreadable));
    read->reducer->add_row(read->row.data());
  }
  return read->reducer->png();
}

} // namespace

std::optional<std::string> reduced_picture_png(std::string_view bytes, const PictureFraction& part,
                                               std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0)
    return std::nullopt;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
    return reduce_png(bytes, part, width, height);
  if (bytes.starts_with("\xFF\xD8"))
    return reduce_jpeg(bytes, part, width, height);
  return std::nullopt;
}

} // namespace vantory
