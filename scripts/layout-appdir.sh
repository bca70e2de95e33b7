#!/usr/bin/env bash
# Lays out the application directory given as $1: the folders the station
# expects beside its executable and the data files it ships with. Files the
# operator may have changed are never overwritten.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
APP_DIR="$1"
mkdir -p "$APP_DIR/refimg" "$APP_DIR/model" "$APP_DIR/snapshot"

# OCR reader models: recognition model (Tesseract's English LSTM model),
# detection settings and dictionary, under the names rec.s uses by default.
copy_ocr_model() {
  if [ ! -e "$2" ] && [ -e "$1" ]; then
    cp "$1" "$2"
  fi
}
copy_ocr_model /usr/share/tesseract-ocr/5/tessdata/eng.traineddata "$APP_DIR/model/r"
copy_ocr_model "$ROOT/libocr/model/d" "$APP_DIR/model/d"
copy_ocr_model "$ROOT/libocr/model/k.txt" "$APP_DIR/model/k.txt"

# Languages of the operator interface. The translation files are program data
# and are refreshed; language.ini holds the operator's choice and is kept.
mkdir -p "$APP_DIR/lang"
cp "$ROOT/res/lang/en.txt" "$ROOT/res/lang/zh_CN.txt" "$APP_DIR/lang/"
if [ ! -e "$APP_DIR/language.ini" ]; then
  cp "$ROOT/res/lang/language.ini" "$APP_DIR/language.ini"
fi
