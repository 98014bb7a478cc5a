"""JSON Schema checks by Debian's own python3-jsonschema and python3-yaml,
of JSON or YAML documents, on Debian 12's jsonschema (4.10) and 13's (4.19)."""

import json
import subprocess
from pathlib import Path

# The YAML is read as YAML 1.1 readers do (PyYAML's safe loader): a version
# or hash written bare, digits only, comes back as a number, and the schema
# then says so. The references to other schema files are looked up by their
# "$id" in the store (Debian 12) or the registry (Debian 13).
VALIDATE = """
import json, sys, jsonschema
schema_path, document_path, kind = sys.argv[1:4]
def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)
schema = load(schema_path)
others = {}
for path in sys.argv[4:]:
    other = load(path)
    others[other["$id"]] = other
try:
    from referencing import Registry
    from referencing.jsonschema import DRAFT7
except ImportError:  # jsonschema before 4.18, as on Debian 12
    options = {"resolver": jsonschema.RefResolver.from_schema(schema, store=others)}
else:  # Debian 13: its RefResolver loses its place after a reference into another file
    options = {"registry": Registry().with_resources((uri, DRAFT7.create_resource(contents))
                                                     for uri, contents in others.items())}
validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker(), **options)
with open(document_path, encoding="utf-8") as file:
    if kind == "yaml":
        import yaml
        document = yaml.safe_load(file)
    else:
        document = json.load(file)
for error in sorted(validator.iter_errors(document), key=str):
    print(json.dumps(["/".join(map(str, error.absolute_path)) or "(top)", error.message[:300]]))
"""


def schema_errors(schema, document, others=()):
    """What Debian's python3-jsonschema finds wrong with the JSON or YAML
    (.yaml, .yml) document against the schema file, as (where, message)
    pairs; empty when it is valid. others are the schema files that it
    refers to."""
    kind = "yaml" if Path(document).suffix in (".yaml", ".yml") else "json"
    result = subprocess.run(["/usr/bin/python3", "-c", VALIDATE, str(schema), str(document), kind, *map(str, others)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("the schema check could not run: " + result.stderr[-2000:])
    return [tuple(json.loads(line)) for line in result.stdout.splitlines()]
