#!/usr/bin/env bash
# Builds the PKCS#7 / X.509 fixtures of the crypto_pkcs7 tests with the openssl tool.
#   make_fixtures.sh OUTDIR
# Five RSA-2048 keys, a handful of certificate chains (v3 with and without the CA rules, v1,
# expired) and SignedData messages in every form the verifier accepts. Names in OUTDIR:
#   *.key *.pem *.der   keys and certificates (DER copies of every certificate)
#   msg_*.p7            DER SignedData messages; content.bin is their content
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
rm -f ./*.pem ./*.der ./*.p7 ./*.key ./*.srl ./*.cnf ./*.tsq ./*.tsr index.txt* serial*

for k in root ca leaf other tsa; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $k.key 2>/dev/null
done
printf 'Content of the signed test message.\n' > content.bin

cat > ext.cnf <<'CNF'
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca_pl0]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[ca_nobc]
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca_nokcs]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[tsa_ext]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF

# selfsigned NAME KEY SUBJECT [EXT]  (no EXT: a version 1 certificate)
selfsigned() {
  local ext=()
  [ $# -ge 4 ] && ext=(-extfile ext.cnf -extensions "$4")
  openssl req -new -key "$2" -subj "$3" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -signkey "$2" -days 3650 -sha256 -set_serial 0x$(openssl rand -hex 8) \
    "${ext[@]}" -out "$1.pem" 2>/dev/null
}
# issue NAME KEY SUBJECT ISSUER ISSUER_KEY [EXT] [DIGEST]
issue() {
  local ext=()
  [ -n "${6:-}" ] && ext=(-extfile ext.cnf -extensions "$6")
  openssl req -new -key "$2" -subj "$3" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$5" -days 3650 -${7:-sha256} \
    -set_serial 0x$(openssl rand -hex 8) "${ext[@]}" -out "$1.pem" 2>/dev/null
}

selfsigned root root.key "/C=DE/O=Board Test/CN=Board Test Root" ca_ext
issue inter ca.key "/C=DE/O=Board Test/CN=Board Test Intermediate" root root.key ca_ext
issue leaf leaf.key "/C=DE/O=Board Test/CN=Board Test Signer" inter ca.key leaf_ext
issue leaf384 leaf.key "/C=DE/O=Board Test/CN=Board Test Signer 384" inter ca.key leaf_ext sha384
issue direct leaf.key "/C=DE/O=Board Test/CN=Board Test Direct" root root.key leaf_ext
selfsigned unrelated other.key "/C=DE/O=Elsewhere/CN=Unrelated Root" ca_ext
# Subject with C and O only, and one with a four-character CN.
issue co other.key "/C=DE/O=Board Test" root root.key leaf_ext
issue cn4 other.key "/C=DE/O=Board Test/CN=Abcd" root root.key leaf_ext
issue mail other.key "/C=DE/O=Board Test/emailAddress=signer@example.com" root root.key leaf_ext
# Path length 0: one intermediate below it is too many, an end entity directly below is fine.
issue pl0 ca.key "/C=DE/O=Board Test/CN=Path Length Zero CA" root root.key ca_pl0
issue plsub other.key "/C=DE/O=Board Test/CN=Below Path Length Zero CA" pl0 ca.key ca_ext
issue plleaf_bad leaf.key "/C=DE/O=Board Test/CN=Too Deep Signer" plsub other.key leaf_ext
issue plleaf_ok leaf.key "/C=DE/O=Board Test/CN=Shallow Signer" pl0 ca.key leaf_ext
# Version 3 intermediate without basic constraints, and a CA without keyCertSign.
issue nobc ca.key "/C=DE/O=Board Test/CN=No Basic Constraints CA" root root.key ca_nobc
issue nobc_leaf leaf.key "/C=DE/O=Board Test/CN=Signer Below No BC" nobc ca.key leaf_ext
issue nokcs ca.key "/C=DE/O=Board Test/CN=No Cert Sign CA" root root.key ca_nokcs
issue nokcs_leaf leaf.key "/C=DE/O=Board Test/CN=Signer Below No Cert Sign" nokcs ca.key leaf_ext
# Version 1 chain: no extensions at all.
selfsigned v1root other.key "/C=DE/O=Board Test/CN=Version One Root"
issue v1leaf leaf.key "/C=DE/O=Board Test/CN=Version One Signer" v1root other.key
# A signer certificate naming the real intermediate as issuer, signed by another key.
selfsigned fakeinter other.key "/C=DE/O=Board Test/CN=Board Test Intermediate" ca_ext
issue forged leaf.key "/C=DE/O=Board Test/CN=Board Test Signer" fakeinter other.key leaf_ext
# Time-stamping authority under the root.
issue tsa tsa.key "/C=DE/O=Board Test/CN=Board Test TSA" root root.key tsa_ext

# An expired chain (valid 2010..2011) issued with openssl ca, which takes explicit dates.
mkdir -p ca_db && : > ca_db/index.txt && echo 1000 > ca_db/serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = old
[old]
database = ca_db/index.txt
serial = ca_db/serial
new_certs_dir = ca_db
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
CNF
expired() {  # NAME KEY CN ISSUER ISSUER_KEY EXT [selfsign]
  openssl req -new -key "$2" -subj "/CN=$3" -out "$1.csr" 2>/dev/null
  local signer=(-cert "$4.pem" -keyfile "$5")
  [ "${7:-}" = selfsign ] && signer=(-selfsign -keyfile "$5")
  openssl ca -batch -config ca.cnf "${signer[@]}" -in "$1.csr" -out "$1.pem" -notext \
    -startdate 20100101000000Z -enddate 20110101000000Z -extfile ext.cnf -extensions "$6" 2>/dev/null
}
expired oldroot root.key "Expired Root" "" root.key ca_ext selfsign
expired oldinter ca.key "Expired Intermediate" oldroot root.key ca_ext
expired oldleaf leaf.key "Expired Signer" oldinter ca.key leaf_ext

for c in *.pem; do
  openssl x509 -in "$c" -outform DER -out "${c%.pem}.der"
  openssl x509 -in "$c" -noout -modulus | sed 's/^Modulus=//' > "${c%.pem}.modulus"
done
cat root.der > anchor_root.der
cat unrelated.der root.der > anchor_list.der

# sign NAME SIGNER KEY CERTFILE [cms options...]
sign() {
  local name=$1 signer=$2 key=$3 certfile=$4
  shift 4
  local extra=()
  [ -n "$certfile" ] && extra=(-certfile "$certfile")
  openssl cms -sign -binary -in content.bin -signer "$signer.pem" -inkey "$key" "${extra[@]}" \
    -outform DER -out "msg_$name.p7" "$@"
}
cat inter.pem > chain_inter.pem
cat inter.pem root.pem unrelated.pem > chain_full.pem
sign detached leaf leaf.key chain_inter.pem -md sha256
sign attached leaf leaf.key chain_inter.pem -md sha256 -nodetach
sign detached_noattr leaf leaf.key chain_inter.pem -md sha256 -noattr
sign attached_noattr leaf leaf.key chain_inter.pem -md sha256 -noattr -nodetach
sign sha384 leaf384 leaf.key chain_inter.pem -md sha384 -nodetach
sign sha512 leaf leaf.key chain_inter.pem -md sha512 -nodetach
sign sha1 leaf leaf.key chain_inter.pem -md sha1 -nodetach
sign pss leaf leaf.key chain_inter.pem -md sha256 -nodetach -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:8
sign pss_salt20 leaf leaf.key chain_inter.pem -md sha256 -nodetach -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:20
sign full leaf leaf.key chain_full.pem -md sha256 -nodetach
sign direct direct leaf.key "" -md sha256 -nodetach
sign nocerts leaf leaf.key "" -md sha256 -nodetach -nocerts
sign other_type leaf leaf.key chain_inter.pem -md sha256 -nodetach -econtent_type 1.2.3.4.5
cat pl0.pem plsub.pem > chain_pl_bad.pem
sign pathlen_bad plleaf_bad leaf.key chain_pl_bad.pem -md sha256 -nodetach
sign pathlen_ok plleaf_ok leaf.key pl0.pem -md sha256 -nodetach
sign nobc nobc_leaf leaf.key nobc.pem -md sha256 -nodetach
sign nokcs nokcs_leaf leaf.key nokcs.pem -md sha256 -nodetach
sign v1 v1leaf leaf.key v1root.pem -md sha256 -nodetach
sign expired oldleaf leaf.key oldinter.pem -md sha256 -nodetach
# Time-stamp token over the signature of msg_attached, attached as the unsigned attribute
# 1.3.6.1.4.1.311.3.3.1 (spliced in by splice_der.py); the same token on another message is not
# bound to that message's signature.
cat > ts.cnf <<'CNF'
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = ts_serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_chain = no
CNF
echo 01 > ts_serial
# The real intermediate with a signer certificate that names it as issuer but was signed by
# another key (forged link).
sign forged forged leaf.key chain_inter.pem -md sha256 -nodetach
cat tsa.pem root.pem > tsa_chain.pem
openssl ts -query -digest "$(python3 "$here/splice_der.py" sigdigest msg_attached.p7)" -sha256 -cert -out ts.tsq
openssl ts -reply -config ts.cnf -queryfile ts.tsq -inkey tsa.key -signer tsa.pem -chain tsa_chain.pem \
  -token_out -out ts_token.der 2>/dev/null
python3 "$here/splice_der.py" addtoken msg_attached.p7 ts_token.der msg_timestamped.p7
python3 "$here/splice_der.py" bare msg_attached.p7 msg_bare.p7
python3 "$here/splice_der.py" sidrange msg_attached.p7 > msg_attached.sid
python3 "$here/splice_der.py" addtoken msg_attached_noattr.p7 ts_token.der msg_unbound_token.p7

# Oracles computed by openssl: digests of to-be-signed parts (the anchor digests), of the content
# and of the signer's modulus.
for c in root inter; do
  python3 "$here/splice_der.py" tbs $c.der $c.tbs
  for h in sha256 sha384 sha512; do
    { openssl dgst -$h -binary $c.tbs; head -c 16 /dev/zero; } > anchor_${c}_$h.bin
  done
done
openssl dgst -sha256 -binary content.bin > content.sha256
python3 "$here/splice_der.py" unhex leaf.modulus leaf.modulus.bin
openssl dgst -sha256 -binary leaf.modulus.bin > leaf.modulus.sha256
openssl ts -reply -in ts_token.der -token_in -text 2>/dev/null | sed -n 's/^Time stamp: //p' > ts_time.txt
date -u -d "$(cat ts_time.txt)" +%s > ts_time.epoch
# Certificate signatures made from hand-built PKCS#1 blocks: the raw private-key operation (a
# "decrypt" without padding) of the intermediate's key.
for kind in ok type0 wrongoid trailing; do
  python3 "$here/splice_der.py" certblock leaf.der $kind block_$kind.bin
  openssl pkeyutl -decrypt -inkey ca.key -pkeyopt rsa_padding_mode:none -in block_$kind.bin -out sig_$kind.bin
  python3 "$here/splice_der.py" withsig leaf.der sig_$kind.bin leaf_block_$kind.der
done
# Authenticode-style indirect data without signed attributes: the signature covers the digest of
# the SpcIndirectDataContent's contents octets.
python3 "$here/splice_der.py" spc content.bin spc.der
python3 "$here/splice_der.py" spcdigest spc.der spc.sha256
openssl pkeyutl -sign -inkey leaf.key -pkeyopt digest:sha256 -in spc.sha256 -out spc.sig
python3 "$here/splice_der.py" indirect spc.der spc.sig msg_indirect.p7 leaf.der inter.der
cat leaf.der inter.der > chain_leaf_inter.der
cat plleaf_bad.der plsub.der pl0.der > chain_pathlen_bad.der
cat plleaf_ok.der pl0.der > chain_pathlen_ok.der
cat nobc_leaf.der nobc.der > chain_nobc.der
touch fixtures.stamp
