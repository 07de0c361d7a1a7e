#!/usr/bin/env python3
"""Generates a tenant's directory digest ("OrgDigest.csv.gz") of any size.

The file is what the organisation service hands out for downloadOrgDigestCsv: a gzip
file of UTF-8 CSV, a header record, then one section per department (a "*" row with
the department id in field 2) followed by its members ("#" rows: JID in field 2 and
the vCARD columns 3 to 20). Members have Chinese names with their pinyin spellings
(every reading of polyphonic characters, up to eight combinations), phones, short
numbers and a few names that need CSV quoting. About one member in twenty is listed in
two departments.

The department list (what getTenement answers) can be written beside it as JSON, with
the attribute names of the service's department element.

Deterministic for a given seed.

    gen_org_digest.py --members 100000 --departments 2000 --out /tmp/t/OrgDigest.csv.gz \
        --departments-out /tmp/t/departments.json
"""

import argparse
import csv
import gzip
import io
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PINYIN_TABLE = os.path.join(HERE, "..", "..", "res", "UnicodeEnc", "unicode.dat")

HEADER = [
    "TYPE", "NAME", "JID",
    "vCARD.NICKNAME", "vCARD.CATEGORIES.PINYIN.FULL", "vCARD.CATEGORIES.PINYIN.HEAD",
    "vCARD.TEL.WORK.CELL", "vCARD.TEL.WORK.VOICE", "vCARD.TEL.WORK.PAGER",
    "vCARD.TEL.HOME.CELL", "vCARD.TEL.HOME.VOICE", "vCARD.EMAIL.WORK", "vCARD.EMAIL.HOME",
    "vCARD.ROLE", "vCARD.BDAY", "vCARD.ORG.ORGNAME", "vCARD.ORG.ORGUNIT", "vCARD.TITLE",
    "vCARD.URL", "vCARD.NOTE", "vCARD.X-WY",
]

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤单"
GIVEN = "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建文辉力健飞鹏斌宇浩凯乐长重行朝曾和还"
DEPARTMENT_WORDS = ["研发", "市场", "销售", "财务", "人事", "行政", "法务", "采购", "质量", "客服",
                    "运维", "数据", "安全", "产品", "设计", "测试", "培训", "战略", "物流", "生产"]
TITLES = ["工程师", "高级工程师", "经理", "总监", "专员", "主管", "助理", "架构师"]
ENGLISH_ODD = ["Smith, John", "O'Brien", "Anna \"Ann\" Lee", "Zhang, Wei (Tom)"]
MAX_COMBINATIONS = 8


def load_readings(path):
    """Code point -> ordered distinct syllables without tones."""
    readings = {}
    with open(path, encoding="ascii") as table:
        next(table)  # the description line
        for line in table:
            code, _, rest = line.strip().partition(" ")
            syllables = []
            for item in rest.strip("()").split(","):
                syllable = item.rstrip("0123456789")
                if syllable and syllable not in syllables:
                    syllables.append(syllable)
            readings[int(code, 16)] = syllables
    return readings


def pinyin(name, readings):
    """Full spellings and initials of a name, combined the way the client combines them."""
    full, heads = [], []
    for ch in name:
        options = readings.get(ord(ch)) or []
        if not options:
            continue
        if not full:
            full = list(options)
            heads = [s[0] for s in options]
            continue
        if len(full) < MAX_COMBINATIONS:
            base_full, base_heads = full, heads
            full = [f + " " + s for s in options for f in base_full]
            heads = [h + s[0] for s in options for h in base_heads]
        else:
            full = [f + " " + options[0] for f in full]
            heads = [h + options[0][0] for h in heads]
    return full, heads


def make_departments(count, rng):
    departments = []
    for i in range(count):
        dept_id = "dept%05d" % i
        # A handful of top-level departments; the rest hang under an earlier one.
        parent = "" if i < max(1, count // 200) else departments[rng.randrange(i)]["id"]
        name = "%s%d部" % (DEPARTMENT_WORDS[i % len(DEPARTMENT_WORDS)], i)
        departments.append({"id": dept_id, "name": name, "parentId": parent,
                            "orgVersion": "1", "memberCount": 0, "memberVisible": "true"})
    return departments


def make_member(index, domain, sip_code, rng, readings):
    surname = rng.choice(SURNAMES)
    given = "".join(rng.choice(GIVEN) for _ in range(rng.choice((1, 2))))
    name = surname + given
    if index % 997 == 1:
        name += " " + ENGLISH_ODD[index % len(ENGLISH_ODD)]  # needs quoting in CSV
    full, heads = pinyin(name, readings)
    jid = "u%06d@%s" % (index, domain)
    cells = ["13%d%08d" % (rng.randrange(10), rng.randrange(10 ** 8))]
    if rng.random() < 0.1:
        cells.append("15%d%08d" % (rng.randrange(10), rng.randrange(10 ** 8)))
    office = "010-6%07d" % rng.randrange(10 ** 7) if rng.random() < 0.7 else ""
    extension = "%s%04d" % (sip_code, index % 10000) if rng.random() < 0.8 else ""
    home = "18%d%08d" % (rng.randrange(10), rng.randrange(10 ** 8)) if rng.random() < 0.05 else ""
    extra = []
    if rng.random() < 0.6:
        extra.append("TEL_MOBILE_SHORT=6%04d" % (index % 10000))
    if rng.random() < 0.3:
        extra.append("CM_SHORT_MOBILE=%d" % rng.randrange(1000, 9999))
    rng.shuffle(extra)
    note = rng.choice(ENGLISH_ODD) if index % 97 == 0 else ""
    return [
        "#", "user%06d" % index, jid,
        name, ",".join(full), ",".join(heads),
        ";".join(cells), office, extension, home, "",
        "u%06d@mail.%s" % (index, domain), "",
        "", "", "", "", rng.choice(TITLES), "", note, ":".join(extra),
    ]


def generate(members, department_count, domain, seed, readings, sip_code="8"):
    rng = random.Random(seed)
    departments = make_departments(department_count, rng)
    sections = [[] for _ in departments]
    rows = []
    for index in range(members):
        row = make_member(index, domain, sip_code, rng, readings)
        rows.append(row)
        home = rng.randrange(department_count)
        sections[home].append(index)
        if rng.random() < 0.05 and department_count > 1:
            second = (home + 1 + rng.randrange(department_count - 1)) % department_count
            sections[second].append(index)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(HEADER)
    links = 0
    for dept, section in zip(departments, sections):
        dept["memberCount"] = len(section)
        writer.writerow(["*", dept["name"], dept["id"]] + [""] * (len(HEADER) - 3))
        for index in section:
            writer.writerow(rows[index])
        links += len(section)
    return out.getvalue(), departments, links


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=100000)
    parser.add_argument("--departments", type=int, default=2000)
    parser.add_argument("--domain", default="127.0.0.1")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True, help="the gzip digest to write")
    parser.add_argument("--departments-out", help="the department list as JSON")
    parser.add_argument("--csv-out", help="also write the CSV uncompressed")
    parser.add_argument("--pinyin-table", default=PINYIN_TABLE)
    args = parser.parse_args(argv)
    if args.members < 0 or args.departments < 1:
        parser.error("need at least one department and no negative member count")

    readings = load_readings(args.pinyin_table)
    text, departments, links = generate(args.members, args.departments, args.domain, args.seed,
                                        readings)
    data = text.encode("utf-8")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0,
                                                    filename="") as gz:
        gz.write(data)
    if args.csv_out:
        with open(args.csv_out, "wb") as plain:
            plain.write(data)
    if args.departments_out:
        with open(args.departments_out, "w", encoding="utf-8") as out:
            json.dump(departments, out, ensure_ascii=False, indent=0)
    print("members=%d departments=%d links=%d csv_bytes=%d gz_bytes=%d" %
          (args.members, len(departments), links, len(data), os.path.getsize(args.out)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
