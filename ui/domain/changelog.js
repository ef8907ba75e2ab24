// Reading a release description: the intro lines before the first group heading and the items of each group.
// The description is outside text (the signature does not cover it), so it only ever becomes text, never markup.
const groupNames = new Set(["Добавлено", "Изменено", "Исправлено"]);

// "## " and a group name; whatever follows the name is ignored.
function headingWord(line) {
    if (!line.startsWith("## ")) return null;
    const rest = line.slice(3);
    for (const name of groupNames) if (rest.startsWith(name)) return name;
    return null;
}

export function changes(body) {
    const intro = [];
    const groups = {};
    let current = null;
    for (const line of String(body ?? "").split("\n")) {
        const word = headingWord(line);
        if (word) {
            // A repeated heading starts its group afresh; the order of first appearance stays.
            groups[word] = [];
            current = word;
        } else if (current === null) {
            if (line.trim() !== "") intro.push(line.trim());
        } else if (line.startsWith("- ")) {
            groups[current].push(line.slice(2));
        }
    }
    return { intro: intro.join(" "), groups };
}
