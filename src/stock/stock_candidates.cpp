/*
 * Brings the differing answers of the stock libraries into one candidate shape. A reader for each
 * library picks its title, author, addresses, extension and licence into an ItemFields.
 * parse_stock_results then builds the candidate from those fields, checks the addresses against
 * the library's hosts and adds what is special to Unsplash and Freesound. An item that cannot be
 * used leaves as an Error with a message for the user; only a bad preview address is tolerated.
 * The import runs the same code on the item's fresh record, so a change here alters both what a
 * search offers and what is downloaded.
 */
#include "stock/stock_candidates.h"

#include "platform/settings.h"
#include "stock/stock_hosts.h"
#include "support/error.h"
#include "support/lower_case.h"
#include "support/text.h"
#include "support/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vantory {

namespace {

// Bounds the author as well as the title.
constexpr std::size_t kMaxTitleCharacters = 200;

// What one library's item offers before the checks.
struct ItemFields {
  std::string title;
  std::string author;
  // The three addresses stay Json, so that a missing or non-text value reaches allowed_address,
  // which refuses it like a foreign host.
  Json source_page;
  Json preview;
  Json download;
  // Without a dot. Freesound's comes from the item unchecked; the import compares it with its own
  // list of accepted extensions.
  std::string extension;
  std::string license;
  // Filled for Openverse alone; for the others parse_stock_results composes the credit from author
  // and provider.
  std::string attribution;
};

// The overloads chain lookups without a check in between, so callers test only the type of the
// final value. The result is a reference: copy what must outlive the item.
const Json& at(const Json& item, std::string_view a) {
  return json_member(item, a);
}
const Json& at(const Json& item, std::string_view a, std::string_view b) {
  return json_member(json_member(item, a), b);
}
const Json& at(const Json& item, std::string_view a, std::string_view b, std::string_view c) {
  return json_member(json_member(json_member(item, a), b), c);
}

// Nothing is converted: a number or null gives the fallback, while an empty text stays empty.
std::string text_or(const Json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// The library's name for an item without a title, by the item's kind, in the interface language
// at the time of the search or import.
std::string untitled_name(std::string_view provider, std::string_view kind) {
  if (interface_language_setting() == "en") {
    std::string_view library = provider == "openverse"  ? "Openverse"
                               : provider == "pexels"   ? "Pexels"
                               : provider == "pixabay"  ? "Pixabay"
                               : provider == "unsplash" ? "Unsplash"
                                                        : "Freesound";
    // Freesound passes "audio", which lands on "sound" together with everything that is neither
    // video nor image.
    std::string_view what = kind == "video" ? "video" : kind == "image" ? "image" : "sound";
    return std::string(library) + " " + std::string(what);
  }
  if (provider == "openverse")
    return "开放许可图片";
  if (provider == "unsplash")
    return "Unsplash 图片";
  if (provider == "freesound")
    return "Freesound 声音";
  return provider == "pexels" ? "Pexels 素材" : "Pixabay 素材";
}

// The item's title when it is a text (an empty one included), else the library's name for it.
std::string title_or_untitled(const Json& value, std::string_view provider, std::string_view kind) {
  return value.is_string() ? value.get<std::string>() : untitled_name(provider, kind);
}

// Turns an absent value into a failure with `message`.
Json json_result_or_message(std::optional<Json> value, const std::string& message) {
  if (!value)
    throw Error(message);
  return std::move(*value);
}

// Brings text and numeric ids to one text form, so that 12345 and "12345" both become "12345". The
// import compares this text with the id it asked for and hashes it into the import key. Negative,
// fractional and missing ids fail.
std::string asset_id_of(const Json& item) {
  const Json& id = at(item, "id");
  if (id.is_string())
    return id.get<std::string>();
  // The unsigned test comes first because is_number_integer also holds for unsigned values, and
  // one above the signed 64-bit range would turn negative in the read below.
  if (id.is_number_unsigned())
    return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer() && id.get<std::int64_t>() >= 0)
    return std::to_string(id.get<std::int64_t>());
  throw Error("素材缺少 ID");
}

// A missing, negative or fractional width becomes 0. In pexels_video_file such a file ranks behind
// every known width up to 1920, yet ahead of any wider one.
std::uint64_t width_or_zero(const Json& value) {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return 0;
}

// Files at most 1920 wide before wider ones; among them the one nearest 1920; earlier on ties.
std::optional<Json> pexels_video_file(const Json& files) {
  std::optional<Json> best;
  // The key orders by "too wide" first and by distance from 1920 second. Widths 640, 1280 and 2560
  // give (false, 1280), (false, 640) and (true, 640), so 1280 wins although 2560 is just as near.
  std::tuple<bool, std::uint64_t> best_key{};
  for (const Json& file : files) {
    if (!is_text(at(file, "file_type"), "video/mp4"))
      continue;
    std::uint64_t width = width_or_zero(at(file, "width"));
    std::tuple<bool, std::uint64_t> key{width > 1920, width > 1920 ? width - 1920 : 1920 - width};
    // The initial key (false, 0) would beat nearly every file, hence the separate test for no
    // choice yet. The strict comparison keeps the earlier file on a tie.
    if (!best || key < best_key) {
      best = file;
      best_key = key;
    }
  }
  return best;
}

ItemFields openverse_fields(const Json& item) {
  if (!is_text(at(item, "source"), "wikimedia") || !is_text(at(item, "license"), "cc0"))
    throw Error("仅支持 Wikimedia 上标记 CC0 的图片");
  // "JPG" is accepted as "jpg"; a missing file type becomes an empty text and is refused below.
  std::string type = lower_case_ascii(text_or(at(item, "filetype"), ""));
  if (type != "jpg" && type != "jpeg" && type != "png" && type != "webp")
    throw Error("图片格式暂不支持");
  // The CC0 address is a sound fallback here because any other licence was refused above.
  return {title_or_untitled(at(item, "title"), "openverse", "image"),
          text_or(at(item, "creator"), ""),
          at(item, "foreign_landing_url"),
          at(item, "thumbnail"),
          at(item, "url"),
          type,
          text_or(at(item, "license_url"), kCc0DedicationUrl),
          text_or(at(item, "attribution"), "")};
}

// Pexels serves some photo originals as PNG: the original's file name says which, so that the
// file is named for what arrives and passes the signature check.
std::string pexels_photo_extension(const Json& original) {
  if (!original.is_string())
    return "jpg";
  try {
    const Url address = parse_url(original.get_ref<const std::string&>());
    // The last path segment holds the file name, so a query after it does not matter:
    // "photo.PNG?w=100" still gives "png". A name with any other ending counts as "jpg".
    if (!address.opaque_path && !address.path.empty() &&
        lower_case_ascii(address.path.back()).ends_with(".png"))
      return "png";
  } catch (const Error&) {
    // An address that does not parse is refused with the other addresses' checks.
  }
  return "jpg";
}

// Photos and videos come in different shapes: a video lists several files and names its author
// under "user", a photo has one original and a "photographer".
ItemFields pexels_fields(const Json& item, std::string_view kind) {
  bool video = kind == "video";
  Json download;
  if (video) {
    const Json& files = at(item, "video_files");
    if (!files.is_array())
      throw Error("视频缺少文件");
    download =
        json_member(json_result_or_message(pexels_video_file(files), "视频没有可用 MP4"), "link");
  } else {
    // A missing original is not caught here; it fails the download address check in
    // parse_stock_results.
    download = at(item, "src", "original");
  }
  const Json& photographer = at(item, "photographer");
  std::string author = photographer.is_string() ? photographer.get<std::string>()
                                                : text_or(at(item, "user", "name"), "");
  // The download is copied, not moved: the extension two members later is still read from it, and
  // a braced list is evaluated from left to right.
  return {title_or_untitled(at(item, "alt"), "pexels", kind),
          std::move(author),
          at(item, "url"),
          video ? at(item, "image") : at(item, "src", "medium"),
          download,
          video ? "mp4" : pexels_photo_extension(download),
          stock_license_page("pexels"),
          ""};
}

ItemFields pixabay_fields(const Json& item, std::string_view kind) {
  bool video = kind == "video";
  Json download;
  if (video) {
    // The first size in this order with a text address wins, so "large" is used only when both
    // "medium" and "small" lack one. If none has one, the download stays null and the item fails
    // below.
    for (std::string_view size : {"medium", "small", "large", "tiny"}) {
      const Json& url = at(item, "videos", size, "url");
      if (url.is_string()) {
        download = url;
        break;
      }
    }
    if (download.is_null())
      throw Error("视频没有可用文件");
  } else {
    download = at(item, "largeImageURL");
    if (!download.is_string())
      throw Error("图片没有可用文件");
  }
  // The title is the item's tag list. A video's preview is the medium thumbnail, whichever size
  // was chosen for the download.
  return {title_or_untitled(at(item, "tags"), "pixabay", kind),
          text_or(at(item, "user"), ""),
          at(item, "pageURL"),
          video ? at(item, "videos", "medium", "thumbnail") : at(item, "previewURL"),
          std::move(download),
          video ? "mp4" : "jpg",
          stock_license_page("pixabay"),
          ""};
}

ItemFields unsplash_fields(const Json& item) {
  const Json& raw = at(item, "urls", "raw");
  if (!raw.is_string())
    throw Error("图片没有可用文件");
  Url download = parse_url(raw.get_ref<const std::string&>());
  // Asks for a JPEG, so that what arrives fits the fixed "jpg" extension and the import's
  // signature check.
  append_form_pairs(download, {{"fm", "jpg"}});
  // The description comes first, then the alternative description, then the library's name. An
  // empty description is still a text and therefore wins.
  const Json& description = at(item, "description");
  std::string title = description.is_string()
                          ? description.get<std::string>()
                          : title_or_untitled(at(item, "alt_description"), "unsplash", "image");
  return {std::move(title),
          text_or(at(item, "user", "name"), ""),
          at(item, "links", "html"),
          at(item, "urls", "small"),
          download.href(),
          "jpg",
          stock_license_page("unsplash"),
          ""};
}

ItemFields freesound_fields(const Json& item, const std::string& asset_id) {
  // Built from the API base rather than read from the item. Under a test override the base is the
  // local origin, so the address still passes allowed_address.
  std::string download =
      stock_api_base("freesound").href() + "apiv2/sounds/" + asset_id + "/download/";
  return {title_or_untitled(at(item, "name"), "freesound", "audio"),
          text_or(at(item, "username"), ""),
          at(item, "url"),
          at(item, "previews", "preview-hq-mp3"),
          download,
          text_or(at(item, "type"), "wav"),
          text_or(at(item, "license"), ""),
          ""};
}

// The parsed address when `value` is a text that parses and lies on the provider's hosts.
std::optional<Url> allowed_address(const Json& value, std::string_view provider) {
  // A value that is no text, does not parse or names a foreign host gives the same empty result;
  // the caller decides whether that is fatal.
  if (!value.is_string())
    return std::nullopt;
  try {
    Url url = parse_url(value.get_ref<const std::string&>());
    if (allowed_stock_url(url, provider))
      return url;
  } catch (const Error&) {
  }
  return std::nullopt;
}

// Unsplash asks for these on every link back to it.
std::vector<std::pair<std::string, std::string>> referral_pairs() {
  return {{"utm_source", "vantory"}, {"utm_medium", "referral"}};
}

} // namespace

bool stock_original_available(const StockCredentials& credentials) {
  return credentials.provider != "freesound" || !credentials.access_token.empty();
}

Json parse_stock_results(const StockCredentials& credentials, std::string_view kind,
                         const Json& item) {
  const std::string& provider = credentials.provider;
  std::string asset_id = asset_id_of(item);
  // An id other than the first four is read as Freesound's. One outside the host table cannot get
  // through, since allowed_address below finds no hosts for it.
  ItemFields fields = provider == "openverse"  ? openverse_fields(item)
                      : provider == "pexels"   ? pexels_fields(item, kind)
                      : provider == "pixabay"  ? pixabay_fields(item, kind)
                      : provider == "unsplash" ? unsplash_fields(item)
                                               : freesound_fields(item, asset_id);
  // Music is a search kind only. The candidate says "audio", and the import compares that word
  // with the kind found in the downloaded file.
  std::string candidate_kind = kind == "music" ? "audio" : std::string(kind);
  // A work without a named author is credited to its platform alone.
  std::string attribution = provider == "openverse" ? fields.attribution
                            : fields.author.empty() ? provider
                                                    : fields.author + " / " + provider;
  // Duration, width and height are copied as the library gave them, without a type check.
  Json candidate{
      {"provider", provider},
      {"providerAssetId", asset_id},
      {"kind", candidate_kind},
      {"title", utf8_prefix(fields.title, kMaxTitleCharacters)},
      {"author", utf8_prefix(fields.author, kMaxTitleCharacters)},
      {"sourcePage", fields.source_page},
      {"previewUrl", fields.preview},
      {"previewKind", candidate_kind == "audio" ? "audio" : "image"},
      {"licenseUrl", fields.license},
      {"attribution", std::move(attribution)},
      {"duration", at(item, "duration")},
      {"width", at(item, "width")},
      {"height", at(item, "height")},
      {"downloadUrl", fields.download},
      {"extension", fields.extension},
      {"originalAvailable", stock_original_available(credentials)},
  };

  std::optional<Url> source_page = allowed_address(candidate["sourcePage"], provider);
  if (!source_page || !allowed_address(candidate["downloadUrl"], provider))
    throw Error("平台返回了不支持的资源地址");
  // A candidate without a preview is still useful, so this address is dropped instead of failing
  // the item. A Freesound import of the "preview" variant does need it and fails later.
  if (!allowed_address(candidate["previewUrl"], provider))
    candidate["previewUrl"] = nullptr;

  if (provider == "unsplash") {
    const Json& author_page = at(item, "user", "links", "html");
    if (!author_page.is_string())
      throw Error("摄影师主页缺失");
    Url page = parse_url(author_page.get_ref<const std::string&>());
    // The author page is checked before the referral pairs go on; unlike the preview, a missing or
    // foreign one fails the item.
    if (!allowed_stock_url(page, "unsplash"))
      throw Error("摄影师主页地址无效");
    append_form_pairs(page, referral_pairs());
    candidate["authorPage"] = page.href();
    append_form_pairs(*source_page, referral_pairs());
    candidate["sourcePage"] = source_page->href();
    // Copied unchecked; the import checks host and path before it requests this address.
    candidate["tracking"] = at(item, "links", "download_location");
    candidate["attributionRequired"] = true;
  } else if (provider == "freesound") {
    // A licence address with "/publicdomain/zero/" in it needs no credit. Any other one does, and
    // so does an empty licence, where nothing is found.
    candidate["attributionRequired"] = candidate["licenseUrl"].get_ref<const std::string&>().find(
                                           "/publicdomain/zero/") == std::string::npos;
  } else {
    candidate["attributionRequired"] = false;
  }
  return candidate;
}

} // namespace vantory
