#!/usr/bin/env bash
# Builds the Debian package from the built programs and the files of this folder.
#
#   montar-deb.sh SAIDA.deb ARQUITETURA VERSAO SMS_AGENT SMS_OLVAN_PORTA STRIP
#
# Dependencies come from dpkg-shlibdeps (the libraries the programs link, with the versions of
# this release); ARQUITETURA is Debian's name (amd64, arm64).
set -euo pipefail

out=$1 arch=$2 version=$3 agent=$4 helper=$5 strip=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
stage=$(mktemp -d "${out%.deb}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root
doc=$root/usr/share/doc/sms-olvan-agent

install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/sms-olvan" \
    "$root/usr/lib/systemd/system" "$root/usr/lib/udev/rules.d" "$root/usr/share/man/man1" "$doc"
# Debug sections stay in the build; the package carries the stripped programs.
"$strip" --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$root/usr/bin/sms-agent" "$agent"
"$strip" --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$root/usr/lib/sms-olvan/sms-olvan-porta" "$helper"
chmod 0755 "$root/usr/bin/sms-agent" "$root/usr/lib/sms-olvan/sms-olvan-porta"
install -m 0644 "$here/sms-olvan-agent.service" "$root/usr/lib/systemd/system/"
install -m 0644 "$here/60-sms-olvan.rules" "$root/usr/lib/udev/rules.d/"
gzip -9n <"$here/sms-agent.1" >"$root/usr/share/man/man1/sms-agent.1.gz"
install -m 0644 "$here/debian/copyright" "$doc/copyright"
gzip -9n <"$here/debian/changelog" >"$doc/changelog.gz"
chmod 0644 "$root/usr/share/man/man1/sms-agent.1.gz" "$doc/changelog.gz"
for script in postinst prerm postrm; do
    install -m 0755 "$here/debian/$script" "$root/DEBIAN/$script"
done
# Every file's date is the changelog's, so two builds of the same tree give the same package.
stamp=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$here/debian/changelog" | head -n 1)" +%s)

# dpkg-shlibdeps wants a source tree's debian/control; a minimal one beside the stage.
mkdir -p "$stage/debian"
printf 'Source: sms-olvan-agent\n\nPackage: sms-olvan-agent\nArchitecture: any\n' \
    >"$stage/debian/control"
depends=$(cd "$stage" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O -e root/usr/bin/sms-agent \
    -e root/usr/lib/sms-olvan/sms-olvan-porta 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || {
    echo "dpkg-shlibdeps não deu as dependências" >&2
    exit 1
}
# useradd (postinst), userdel and groupdel (postrm).
depends="$depends, passwd"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$here/debian/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -depth -exec touch --no-dereference --date="@$stamp" {} +

SOURCE_DATE_EPOCH=$stamp dpkg-deb --root-owner-group -Zxz --build "$root" "$out.tmp" >/dev/null
mv "$out.tmp" "$out"
